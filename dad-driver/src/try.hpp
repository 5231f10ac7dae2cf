// Early return of a failed std::expected, keeping its error.
#pragma once

#define DRIVER_TRY(expression)                                                                                 \
  do {                                                                                                         \
    if (auto try_result_ = (expression); !try_result_) return std::unexpected(std::move(try_result_).error()); \
  } while (0)
