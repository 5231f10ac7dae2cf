// Display texts of the package module's errors; the kinds that wrap another
// error report it as their single cause.
#include "dad_package/package_error.hpp"

#include <cerrno>

#include "dad_common/text.hpp"

namespace dad_package {

namespace {

std::string not_in_schema(std::uint16_t value) {
  return "Enum value or union discriminant " + std::to_string(value) + " was not present in the schema.";
}

}  // namespace

PackageError PackageError::out_of_memory() { return io(dad_common::os_error_text(ENOMEM)); }

std::string PackageError::to_string() const {
  switch (kind) {
    case Kind::Capnp: return "Cap'n Proto error: " + detail;
    case Kind::Io: return "I/O error: " + detail;
    case Kind::Utf8: return "invalid UTF-8 text: " + detail;
    case Kind::SchemaEnum: return "unknown schema enum value: " + not_in_schema(enum_value);
    case Kind::Invalid: return "invalid package: " + detail;
  }
  return {};
}

std::vector<std::string> PackageError::causes() const {
  switch (kind) {
    case Kind::SchemaEnum: return {not_in_schema(enum_value)};
    case Kind::Invalid: return {};
    default: return {detail};
  }
}

}  // namespace dad_package
