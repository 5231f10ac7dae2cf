// The error of the module's ELF reader and the result type of its reads.
#pragma once

#include <expected>
#include <string>

namespace dad_elf {

// An error of the ELF reader; its text is what "object error: {}" shows.
struct ReaderError {
  std::string message;
};

template <typename T>
using ReadResult = std::expected<T, ReaderError>;

}  // namespace dad_elf
