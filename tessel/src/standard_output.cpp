// Standard output without the C library's stream: each text goes out whole
// with write_all, so a line is never split by a buffer boundary, lines keep
// their order with the reports on standard error, also in a pipe, and a
// failure carries the errno of the write that failed. The stream would
// report a failure at some later flush, with the errno long gone, or, in
// fmt's case, throw.
#include "standard_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <span>

namespace tessel {

namespace {

std::optional<dad_common::IoError>& first_failure() {
  static std::optional<dad_common::IoError> failure;
  return failure;
}

}  // namespace

void write_standard_output(std::string_view text) {
  std::optional<dad_common::IoError>& failure = first_failure();
  if (failure || text.empty()) return;
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto written = dad_common::write_all(STDOUT_FILENO, bytes); !written) failure = std::move(written.error());
}

std::optional<dad_common::IoError> standard_output_failure() {
  std::optional<dad_common::IoError>& failure = first_failure();
  if (std::fflush(stdout) != 0 && !failure) failure = dad_common::io_error_from_errno(errno);
  return failure;
}

}  // namespace tessel
