// The error value of every fallible operation of the package module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dad_package {

struct PackageError {
  enum class Kind : std::uint8_t { Capnp, Io, Utf8, SchemaEnum, Invalid };
  Kind kind;
  // The wrapped error's text (Capnp, Io, Utf8) or the validation message (Invalid).
  std::string detail;
  // The enumeration value that the schema does not define (SchemaEnum).
  std::uint16_t enum_value = 0;

  static PackageError capnp(std::string text) { return {Kind::Capnp, std::move(text)}; }
  static PackageError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static PackageError utf8(std::string text) { return {Kind::Utf8, std::move(text)}; }
  static PackageError schema_enum(std::uint16_t value) { return {Kind::SchemaEnum, {}, value}; }
  static PackageError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
  // Running out of memory while reading: an I/O error with the system's
  // text for ENOMEM.
  static PackageError out_of_memory();

  std::string to_string() const;
  // The wrapped error, when this kind wraps one.
  std::vector<std::string> causes() const;
};

}  // namespace dad_package
