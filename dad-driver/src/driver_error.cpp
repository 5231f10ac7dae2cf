// Display texts of the device runtime's errors. Io, Package and Elf wrap
// another error and report it (and what it wraps) as their causes.
#include "dad_driver/driver_error.hpp"

#include <cerrno>

#include "dad_common/result.hpp"
#include "dad_common/text.hpp"
#include "dad_elf/loadable_segments.hpp"

namespace dad_driver {

DriverError::DriverError(const dad_elf::SegmentReadError& error)
    : kind(Kind::Elf),
      text(error.kind == dad_elf::SegmentReadError::Kind::NotElf ? std::string("not an ELF file") : error.message) {}

std::string DriverError::to_string() const {
  switch (kind) {
    case Kind::Io:
      return text + ": " + dad_common::os_error_text(os_error);
    case Kind::Invalid:
      return "invalid device data: " + text;
    case Kind::Timeout:
      return "device timeout: " + text;
    case Kind::Package:
      return "package error: " + package.to_string();
    case Kind::Elf:
      return "ELF error: " + text;
  }
  return {};
}

std::vector<std::string> DriverError::causes() const {
  switch (kind) {
    case Kind::Io:
      return {dad_common::os_error_text(os_error)};
    case Kind::Package:
      return dad_common::cause_chain(package);
    case Kind::Elf:
      return {text};
    default:
      return {};
  }
}

DriverError io_error(std::string operation) { return DriverError::io(std::move(operation), errno); }

}  // namespace dad_driver
