// Display texts of the toolchain's and linker's errors; Io and Object wrap
// the platform's or the ELF reader's error and report it as their cause.
#include "dad_elf/elf_error.hpp"

#include "reader_error.hpp"

namespace dad_elf {

ElfError::ElfError(const ReaderError& error) : kind(Kind::Object), detail(error.message) {}

std::string ElfError::to_string() const {
  switch (kind) {
    case Kind::Io:
      return "I/O error: " + detail;
    case Kind::Object:
      return "object error: " + detail;
    case Kind::Tool:
      return "tool failed: " + detail;
    case Kind::Link:
      return "link error: " + detail;
  }
  return {};
}

std::vector<std::string> ElfError::causes() const {
  switch (kind) {
    case Kind::Io:
    case Kind::Object:
      return {detail};
    case Kind::Tool:
    case Kind::Link:
      return {};
  }
  return {};
}

}  // namespace dad_elf
