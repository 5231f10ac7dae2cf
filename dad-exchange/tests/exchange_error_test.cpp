/*
 * Checks the message text of each ExchangeError constructor and of each listed ScheduleReason, and
 * checks that every displayed error has an empty causes() list. Each table pairs a value with its
 * exact expected string, so any change to wording, number formatting or reason phrases fails a
 * named case.
 */
#include "dad_exchange/exchange_error.hpp"

#include <gtest/gtest.h>

namespace dad_exchange {
namespace {

// The cases cover both ends of the count's 32-bit range, each printing the same 1..=4148 bound.
// They also cover addresses printed in lowercase hex without padding, with zero printing as 0x0.
TEST(ExchangeError, DisplaysEveryVariant) {
  const std::pair<ExchangeError, const char*> cases[] = {
      {ExchangeError::tile(1472), "logical tile 1472 is out of range"},
      {ExchangeError::duplicate_tile(), "exchange endpoints must be distinct"},
      {ExchangeError::count(0), "exchange count 0 is outside 1..=4148"},
      {ExchangeError::count(4294967295U), "exchange count 4294967295 is outside 1..=4148"},
      {ExchangeError::receiver_set(), "invalid multicast receiver set"},
      {ExchangeError::schedule(ScheduleReason::SenderDelay), "exchange schedule is not encodable: sender delay"},
      {ExchangeError::address(0x4C002), "tile address 0x4c002 is not encodable"},
      {ExchangeError::address(0), "tile address 0x0 is not encodable"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.to_string(), text);
    // None of these variants wraps another error, so each must report no causes.
    EXPECT_TRUE(error.causes().empty());
  }
}

TEST(ExchangeError, HasOneReasonTextPerScheduleReason) {
  // The SenderDelay phrase here is the same text that closes the schedule message in the test
  // above.
  const std::pair<ScheduleReason, const char*> reasons[] = {
      {ScheduleReason::SendInstructionOperand, "send instruction operand"},
      {ScheduleReason::ZeroEventAdvance, "zero event advance"},
      {ScheduleReason::DelayAdvanceOverflow, "delay advance overflow"},
      {ScheduleReason::PicDelayAdvanceOverflow, "PIC delay advance overflow"},
      {ScheduleReason::XpicDelayAdvanceOverflow, "XPIC delay advance overflow"},
      {ScheduleReason::FirstEventNotDelay, "first scheduled event is not a delay"},
      {ScheduleReason::PlanEventHorizonOverflow, "plan event horizon overflow"},
      {ScheduleReason::PlanOffsetEntry, "plan offset entry"},
      {ScheduleReason::PlanOffsetReturn, "plan offset return"},
      {ScheduleReason::PlanOffsetRange, "plan offset range"},
      {ScheduleReason::ExchangeRowEntry, "exchange row entry"},
      {ScheduleReason::ExchangeRowReturn, "exchange row return"},
      {ScheduleReason::ExchangeRowNoTimedEvent, "exchange row has no timed event"},
      {ScheduleReason::OverlappingTileRoles, "overlapping tile exchange roles"},
      {ScheduleReason::PlanHorizonPrecedesEvents, "plan horizon precedes tile events"},
      {ScheduleReason::PointReceiverPatchIndex, "point receiver patch index"},
      {ScheduleReason::SenderDelay, "sender delay"},
      {ScheduleReason::MulticastStartCycle, "multicast start cycle"},
      {ScheduleReason::MulticastReceiveCycle, "multicast receive cycle"},
  };
  // Only the reasons in this table are checked.
  for (const auto& [reason, text] : reasons) EXPECT_EQ(reason_text(reason), text);
}

}  // namespace
}  // namespace dad_exchange
