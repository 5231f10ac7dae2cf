// Results and their errors: the one way a failure travels up the call chain.
//
// Every fallible function returns std::expected<T, E> and is [[nodiscard]].
// A caller passes a failure on with DAD_TRY or DAD_TRY_ASSIGN. The failed
// result's error is returned as it is, or converted into the caller's error
// type where that type wraps it: an error that wraps another gives itself a
// converting constructor from it (CompileError from ExchangeError,
// DriverError from PackageError and from the ELF segment reader's
// SegmentReadError, the front end's Error from every module error), so no
// call site spells the conversion out.
//
// How an error carries its cause, everywhere: an error that wraps another
// error keeps that error whole, as a value, and its causes() is
// cause_chain(wrapped): the wrapped error's message, then what it wraps in
// turn, outermost first. An error whose cause is only a text (an operating
// system's message, a reader's or a library's message) keeps the text and
// reports it as its one cause.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace dad_common {

// A module error: a display text and the chain of errors it wraps.
template <typename E>
concept ReportableError = requires(const E& error) {
  { error.to_string() } -> std::convertible_to<std::string>;
  { error.causes() } -> std::same_as<std::vector<std::string>>;
};

// The causes an error reports for the error it wraps: that error's message,
// then that error's own causes.
template <ReportableError E>
[[nodiscard]] std::vector<std::string> cause_chain(const E& wrapped) {
  std::vector<std::string> chain{wrapped.to_string()};
  for (std::string& cause : wrapped.causes()) chain.push_back(std::move(cause));
  return chain;
}

namespace result_detail {

template <typename T, typename E>
T take_value(std::expected<T, E>&& result) {
  return std::move(*result);
}

}  // namespace result_detail

}  // namespace dad_common

#define DAD_RESULT_CONCAT_INNER(a, b) a##b
#define DAD_RESULT_CONCAT(a, b) DAD_RESULT_CONCAT_INNER(a, b)

// Evaluates a result; on failure returns its error from the enclosing
// function, converted to that function's error type.
#define DAD_TRY(expression)                                                                         \
  do {                                                                                              \
    if (auto dad_try_result_ = (expression); !dad_try_result_)                                      \
      return std::unexpected(std::move(dad_try_result_).error());                                   \
  } while (false)

// Evaluates a result; on failure returns its error as DAD_TRY does, else
// initialises or assigns `target` with the value: DAD_TRY_ASSIGN(auto bytes,
// read_file(path)) declares `bytes` in the enclosing block,
// DAD_TRY_ASSIGN(tile.name, read_text(t)) assigns an existing object. It
// expands to several statements, so it stands as a statement of a block.
#define DAD_TRY_ASSIGN(target, expression) \
  DAD_TRY_ASSIGN_WITH(DAD_RESULT_CONCAT(dad_try_result_, __COUNTER__), target, expression)

#define DAD_TRY_ASSIGN_WITH(result, target, expression)                                \
  auto result = (expression);                                                          \
  if (!result) return std::unexpected(std::move(result).error());                      \
  target = ::dad_common::result_detail::take_value(std::move(result))
