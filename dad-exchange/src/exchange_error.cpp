// Display texts of the exchange module's errors and the fixed reason texts
// of unencodable schedules, kept in one table indexed by the reason.
#include "dad_exchange/exchange_error.hpp"

#include <array>

#include <fmt/format.h>

namespace dad_exchange {

namespace {

// There is one text per ScheduleReason, in enumerator order, because the reason's numeric value is
// the index. A new reason needs its text at the same position.
constexpr std::array<std::string_view, 19> reason_texts = {
    "send instruction operand",
    "zero event advance",
    "delay advance overflow",
    "PIC delay advance overflow",
    "XPIC delay advance overflow",
    "first scheduled event is not a delay",
    "plan event horizon overflow",
    "plan offset entry",
    "plan offset return",
    "plan offset range",
    "exchange row entry",
    "exchange row return",
    "exchange row has no timed event",
    "overlapping tile exchange roles",
    "plan horizon precedes tile events",
    "point receiver patch index",
    "sender delay",
    "multicast start cycle",
    "multicast receive cycle",
};
// This catches a table longer or shorter than the enum, provided MulticastReceiveCycle stays the
// last enumerator. It cannot catch two texts in swapped places.
static_assert(reason_texts.size() == static_cast<std::size_t>(ScheduleReason::MulticastReceiveCycle) + 1);

}  // namespace

// at() throws std::out_of_range for a value cast outside the enumerators, instead of reading past
// the table.
std::string_view reason_text(ScheduleReason reason) { return reason_texts.at(static_cast<std::size_t>(reason)); }

std::string ExchangeError::to_string() const {
  switch (kind) {
    case Kind::Tile: return fmt::format("logical tile {} is out of range", value);
    case Kind::DuplicateTile: return "exchange endpoints must be distinct";
    // For example, count 0 gives "exchange count 0 is outside 1..=4148".
    case Kind::Count: return fmt::format("exchange count {} is outside 1..={}", value, max_exchange_count);
    case Kind::ReceiverSet: return "invalid multicast receiver set";
    case Kind::Schedule: return fmt::format("exchange schedule is not encodable: {}", reason_text(reason));
    // The address is printed in lowercase hex without padding; for example, 1234 gives "0x4d2".
    case Kind::Address: return fmt::format("tile address 0x{:x} is not encodable", value);
  }
  // This is reached only when kind holds a value outside its enumerators, and it gives an empty
  // text.
  return {};
}

}  // namespace dad_exchange
