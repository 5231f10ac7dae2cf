// The error value of every fallible operation of the device runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dad_package/package_error.hpp"

namespace dad_elf {
struct SegmentReadError;
}  // namespace dad_elf

namespace dad_driver {

struct DriverError {
  enum class Kind : std::uint8_t { Io, Invalid, Timeout, Package, Elf };
  Kind kind = Kind::Invalid;
  // Io: the failed step; Invalid, Timeout: the message; Elf: the ELF reader's text.
  std::string text;
  // Io: the errno of the failed call.
  int os_error = 0;
  // Package: the wrapped package error.
  dad_package::PackageError package{dad_package::PackageError::Kind::Invalid, {}};

  DriverError(Kind kind, std::string text, int os_error = 0) : kind(kind), text(std::move(text)), os_error(os_error) {}
  // A package failure passed up from the package module.
  DriverError(dad_package::PackageError error) : kind(Kind::Package), package(std::move(error)) {}
  // A failure of the ELF module's segment reader, in the reader's words; a
  // file that is not ELF reads "not an ELF file".
  DriverError(const dad_elf::SegmentReadError& error);

  static DriverError io(std::string operation, int os_error) { return {Kind::Io, std::move(operation), os_error}; }
  static DriverError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
  static DriverError timeout(std::string message) { return {Kind::Timeout, std::move(message)}; }
  static DriverError elf(std::string reader_text) { return {Kind::Elf, std::move(reader_text)}; }

  std::string to_string() const;
  std::vector<std::string> causes() const;
};

// Io with the given step and the current errno.
DriverError io_error(std::string operation);

}  // namespace dad_driver
