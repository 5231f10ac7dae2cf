// The error value of every fallible operation of the kernel toolchain and
// the tile linker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dad_common/file_io.hpp"

namespace dad_elf {

// An error of the module's ELF reader (private to the module).
struct ReaderError;

struct ElfError {
  enum class Kind : std::uint8_t { Io, Object, Tool, Link };
  Kind kind;
  // The wrapped error's text (Io, Object) or the message (Tool, Link).
  std::string detail;

  ElfError(Kind kind, std::string detail) : kind(kind), detail(std::move(detail)) {}
  // A platform failure: its text is the cause.
  ElfError(const dad_common::IoError& error) : kind(Kind::Io), detail(error.text) {}
  // A failure of the ELF reader: its text is the cause.
  ElfError(const ReaderError& error);

  static ElfError tool(std::string message) { return {Kind::Tool, std::move(message)}; }
  static ElfError link(std::string message) { return {Kind::Link, std::move(message)}; }

  std::string to_string() const;
  // The wrapped I/O or reader error, when this kind wraps one.
  std::vector<std::string> causes() const;

  bool operator==(const ElfError&) const = default;
};

}  // namespace dad_elf
