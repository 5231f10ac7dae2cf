/*
 * Pins the bit patterns and advances of the instruction builders, the operand limits of
 * encode_send, the rules of set_instruction_advance, the overflow check in plan_event_cycles and
 * the accepted transfer counts. A word's advance is the number of cycles it accounts for. That is
 * the field value plus 1 for delay, send and send-offset words, and 0 for entry, return and any
 * other untimed word.
 */
#include "dad_exchange/instruction.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace dad_exchange {
namespace {

// One builder output with its exact bit pattern and its advance; name labels a failing case.
struct Encoding {
  const char* name;
  std::uint32_t word;
  std::uint32_t expected;
  std::uint32_t advance;
};

TEST(Instruction, EncodesWordsAndTheirAdvances) {
  // The delay, PIC, XPIC and send-offset builders mask operands wider than their fields instead of
  // refusing them, so an oversize wait becomes 0 and advances 1. Only encode_send reports bad
  // operands.
  const Encoding cases[] = {
      {"delay 0", delay(0), 0x40A00000, 1},
      {"delay max", delay(0x7FFFF), 0x40A7FFFF, 0x80000},
      {"delay cut to 19 bits", delay(0x80000), 0x40A00000, 1},
      {"xpic wait", delay_xpic(112, 0, 0), 0x641C0000, 113},
      {"xpic fields", delay_xpic(0xFFF, 1, 0x1FFF), 0x67FFFFFF, 4096},
      {"xpic operands cut", delay_xpic(0x1000, 2, 0x2000), 0x64000000, 1},
      {"pic wait", delay_pic(51, 0, 0), 0x61980000, 52},
      {"pic fields", delay_pic(0x7F, 1, 0x3FFFF), 0x63FFFFFF, 128},
      {"pic operands cut", delay_pic(0x80, 2, 0x40000), 0x60000000, 1},
      {"send max", *encode_send(63, 7, 0x3FFFF), 0x7FFFFFFF, 64},
      {"send one word", *encode_send(0, 1, 0), 0x78000001, 1},
      {"send-offset max", send_off(4095, 3, 0), 0x77EFC003, 4096},
      {"send-offset split count", send_off(64, 1, 0), 0x70004001, 65},
      {"send-offset base cut", send_off(0, 9, 0x800), 0x70000001, 1},
      {"row entry", row_entry_word, 0x41800003, 0},
      {"row return", row_return_word, 0x43A00000, 0},
      {"zero", 0, 0, 0},
      {"untimed other", 0xFFFFFFFF, 0xFFFFFFFF, 0},
  };
  for (const Encoding& c : cases) {
    EXPECT_EQ(c.word, c.expected) << c.name;
    EXPECT_EQ(instruction_advance(c.word), c.advance) << c.name;
  }
}

TEST(Instruction, RefusesSendOperandsOutsideTheirFields) {
  // Each case exceeds one field by one: 64 words, direction 8 and base word 0x40000.
  const std::uint32_t operands[][3] = {{64, 1, 0}, {0, 8, 0}, {0, 1, 0x40000}};
  for (const auto& op : operands) {
    EXPECT_EQ(encode_send(op[0], op[1], op[2]),
              std::unexpected(ExchangeError::schedule(ScheduleReason::SendInstructionOperand)));
  }
}

// When failure is set, expected is unused and the word must come back unchanged.
struct AdvanceRewrite {
  std::uint32_t word;
  std::uint32_t advance;
  std::uint32_t expected;  // the rewritten word, when it succeeds
  std::optional<ScheduleReason> failure;
};

TEST(Instruction, RewritesTheAdvanceOfDelayWordsOnly) {
  // The PIC and XPIC words have non-zero other fields, so the cases show that a rewrite keeps
  // them.
  const std::uint32_t pic = delay_pic(3, 1, 0x2ABCD);
  const std::uint32_t xpic = delay_xpic(3, 1, 0x5C0);
  // The advance limits are 0x80000 for plain delays, 128 for PIC and 4096 for XPIC. A zero advance
  // is refused before the word's kind is checked, as the send with advance 0 shows.
  const AdvanceRewrite cases[] = {
      {delay(7), 0x80000, 0x40A7FFFF, {}},
      {delay(7), 0x80001, 0, ScheduleReason::DelayAdvanceOverflow},
      {pic, 128, delay_pic(127, 1, 0x2ABCD), {}},
      {pic, 129, 0, ScheduleReason::PicDelayAdvanceOverflow},
      {xpic, 4096, delay_xpic(4095, 1, 0x5C0), {}},
      {xpic, 4097, 0, ScheduleReason::XpicDelayAdvanceOverflow},
      {xpic, 1, delay_xpic(0, 1, 0x5C0), {}},
      {*encode_send(3, 1, 0), 2, 0, ScheduleReason::FirstEventNotDelay},
      {send_off(100, 3, 0), 5, 0, ScheduleReason::FirstEventNotDelay},
      {row_entry_word, 5, 0, ScheduleReason::FirstEventNotDelay},
      {delay(7), 0, 0, ScheduleReason::ZeroEventAdvance},
      {*encode_send(3, 1, 0), 0, 0, ScheduleReason::ZeroEventAdvance},
  };
  for (const AdvanceRewrite& c : cases) {
    std::uint32_t word = c.word;
    const auto result = set_instruction_advance(word, c.advance);
    if (c.failure) {
      EXPECT_EQ(result, std::unexpected(ExchangeError::schedule(*c.failure))) << std::hex << c.word;
      EXPECT_EQ(word, c.word) << "a failed rewrite leaves the word unchanged";
    } else {
      ASSERT_TRUE(result) << std::hex << c.word;
      EXPECT_EQ(word, c.expected);
      EXPECT_EQ(instruction_advance(word), c.advance);
    }
  }
}

TEST(Instruction, SumsAdvancesWithOverflowCheck) {
  // Empty input sums to 0.
  EXPECT_EQ(plan_event_cycles({}), 0U);
  const std::vector<std::uint32_t> mixed = {row_entry_word, delay(9), *encode_send(15, 1, 0), row_return_word, 0};
  // 10 from delay(9) plus 16 from the send; entry, return and the zero word add nothing.
  EXPECT_EQ(plan_event_cycles(mixed), 26U);
  std::vector<std::uint32_t> longest(8191, delay(0x7FFFF));
  // 8191 × 0x80000 = 0xFFF80000 still fits in 32 bits; one more full delay would reach 2^32 and
  // must be refused.
  EXPECT_EQ(plan_event_cycles(longest), 8191U * 0x80000U);
  longest.push_back(delay(0x7FFFF));
  EXPECT_EQ(plan_event_cycles(longest),
            std::unexpected(ExchangeError::schedule(ScheduleReason::PlanEventHorizonOverflow)));
}

TEST(Instruction, ValidatesTransferCounts) {
  // The accepted range is 1 through 4148 inclusive.
  EXPECT_TRUE(validate_count(1));
  EXPECT_TRUE(validate_count(4148));
  EXPECT_EQ(validate_count(0), std::unexpected(ExchangeError::count(0)));
  EXPECT_EQ(validate_count(4149), std::unexpected(ExchangeError::count(4149)));
}

}  // namespace
}  // namespace dad_exchange
