// The error value of every fallible operation of the exchange module. No
// variant wraps another error; the graph compiler wraps this value whole.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace dad_exchange {

// The largest transfer count in words: its receive wait (count - 53) is the
// largest value of an XPIC delay word's 12-bit wait field.
inline constexpr std::uint32_t max_exchange_count = 4148;

// Why a schedule cannot be encoded; each reason has one fixed text.
enum class ScheduleReason : std::uint8_t {
  SendInstructionOperand,
  ZeroEventAdvance,
  DelayAdvanceOverflow,
  PicDelayAdvanceOverflow,
  XpicDelayAdvanceOverflow,
  FirstEventNotDelay,
  PlanEventHorizonOverflow,
  PlanOffsetEntry,
  PlanOffsetReturn,
  PlanOffsetRange,
  ExchangeRowEntry,
  ExchangeRowReturn,
  ExchangeRowNoTimedEvent,
  OverlappingTileRoles,
  PlanHorizonPrecedesEvents,
  PointReceiverPatchIndex,
  SenderDelay,
  MulticastStartCycle,
  MulticastReceiveCycle,
};

std::string_view reason_text(ScheduleReason reason);

struct ExchangeError {
  enum class Kind : std::uint8_t { Tile, DuplicateTile, Count, ReceiverSet, Schedule, Address };
  Kind kind;
  // Tile: the logical tile number; Count: the count; Address: the byte address.
  std::uint32_t value = 0;
  ScheduleReason reason = ScheduleReason::SendInstructionOperand;

  static ExchangeError tile(std::uint16_t logical) { return {Kind::Tile, logical}; }
  static ExchangeError duplicate_tile() { return {Kind::DuplicateTile}; }
  static ExchangeError count(std::uint32_t count) { return {Kind::Count, count}; }
  static ExchangeError receiver_set() { return {Kind::ReceiverSet}; }
  static ExchangeError schedule(ScheduleReason reason) { return {Kind::Schedule, 0, reason}; }
  static ExchangeError address(std::uint32_t byte_address) { return {Kind::Address, byte_address}; }

  std::string to_string() const;
  // Always empty: no variant has an underlying cause.
  std::vector<std::string> causes() const { return {}; }

  friend bool operator==(const ExchangeError&, const ExchangeError&) = default;
};

// The failed result of an operation that finds its schedule unencodable.
[[nodiscard]] inline std::unexpected<ExchangeError> schedule_error(ScheduleReason reason) {
  return std::unexpected(ExchangeError::schedule(reason));
}

}  // namespace dad_exchange
