/*
 * Tests the row-editing functions on rows of nine words built from the instruction encoders. The
 * functions are offset_plan, which inserts a delay after the entry word, the sender and receiver
 * address patchers, and finalize_point_receiver, which drops a leading index. Success cases
 * compare the whole row, or the patched word, with one built by the encoders. Each refusal checks
 * the exact error and also that the row comes back unchanged, so a function that fails after
 * writing part of the row is caught.
 */
#include "dad_exchange/row.hpp"

#include <gtest/gtest.h>

#include "dad_exchange/instruction.hpp"

namespace dad_exchange {
namespace {

constexpr std::uint32_t entry = row_entry_word;
constexpr std::uint32_t ret = row_return_word;

// Builds the error that offset_plan and finalize_point_receiver return, so a whole expected value
// can be compared with EXPECT_EQ.
std::unexpected<ExchangeError> schedule(ScheduleReason reason) {
  return std::unexpected(ExchangeError::schedule(reason));
}

TEST(OffsetPlan, InsertsOneDelayAfterTheEntryWord) {
  const std::uint32_t send = *encode_send(3, 1, 0);
  struct Case {
    std::uint32_t cycles;
    Row expected;
  };
  // The inserted delay holds cycles - 1: 10 cycles give delay(9), 1 gives delay(0), and 0x80000
  // gives delay(0x7FFFF), the largest that the range case below accepts.
  const Case cases[] = {
      {10, {entry, delay(9), send, ret, 0, 0, 0, 0, 0}},
      {1, {entry, delay(0), send, ret, 0, 0, 0, 0, 0}},
      {0x80000, {entry, delay(0x7FFFF), send, ret, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Each case starts from the same row; the send word and everything after it move one place
    // later to make room for the delay.
    Row row = {entry, send, ret, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(offset_plan(row, c.cycles));
    EXPECT_EQ(row, c.expected) << c.cycles;
    // For this entry, send, return row, plan_event_cycles gives the offset plus 4, for example 14
    // for 10 cycles.
    EXPECT_EQ(*plan_event_cycles(row), c.cycles + 4);
  }
}

TEST(OffsetPlan, ReturnWordAtSevenMovesToTheLastWord) {
  // The return word sits at index 7, the last place from which it can still move; every word after
  // the entry shifts one place and ret ends at index 8.
  Row row = {entry, delay(1), delay(2), delay(3), delay(4), delay(5), delay(6), ret, 0};
  ASSERT_TRUE(offset_plan(row, 3));
  EXPECT_EQ(row, (Row{entry, delay(2), delay(1), delay(2), delay(3), delay(4), delay(5), delay(6), ret}));
}

TEST(OffsetPlan, ZeroCyclesChecksNothing) {
  // With 0 cycles offset_plan succeeds before looking at the row, so even a row with no entry or
  // return word passes untouched.
  Row garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Row before = garbage;
  EXPECT_TRUE(offset_plan(garbage, 0));
  EXPECT_EQ(garbage, before);
}

TEST(OffsetPlan, FailuresLeaveTheRowUnchanged) {
  const std::uint32_t send = *encode_send(3, 1, 0);
  struct Case {
    Row row;
    std::uint32_t cycles;
    ScheduleReason reason;
  };
  // Refused in order: a first word that is not the entry word; no return word; 0x80001 cycles,
  // which need a delay of 0x80000, one past the maximum; and a return word already at index 8 with
  // no place to shift into.
  const Case cases[] = {
      {{0, entry, send, ret, 0, 0, 0, 0, 0}, 5, ScheduleReason::PlanOffsetEntry},
      {{entry, send, 0, 0, 0, 0, 0, 0, 0}, 5, ScheduleReason::PlanOffsetReturn},
      {{entry, send, ret, 0, 0, 0, 0, 0, 0}, 0x80001, ScheduleReason::PlanOffsetRange},
      {{entry, send, send, send, send, send, send, send, ret}, 1, ScheduleReason::PlanOffsetRange},
  };
  for (const Case& c : cases) {
    Row row = c.row;
    EXPECT_EQ(offset_plan(row, c.cycles), schedule(c.reason));
    EXPECT_EQ(row, c.row);
  }
}

TEST(PatchSenderAddress, WritesTheWordAddressIntoTheFirstSendWord) {
  const std::uint32_t send = *encode_send(15, 2, 0);
  Row row = {entry, delay(3), send, send, send_off(10, 3, 0), ret, 0, 0, 0};
  // The send field holds the byte address divided by 4: 0x4C000 / 4 = 0x13000.
  ASSERT_TRUE(patch_sender_address(row, 0x4C000));
  EXPECT_EQ(row[2], *encode_send(15, 2, 0x13000));
  EXPECT_EQ(row[3], send) << "only the first send word is patched";
  EXPECT_EQ(row[4], send_off(10, 3, 0)) << "send-offset words are not patched";

  // 0xFFFFC / 4 = 0x3FFFF is the largest word address the send field takes.
  ASSERT_TRUE(patch_sender_address(row, 0xFFFFC));
  EXPECT_EQ(row[2], *encode_send(15, 2, 0x3FFFF));
}

TEST(PatchSenderAddress, RefusesUnencodableAddressesAndRowsWithoutSend) {
  const Row with_send = {entry, *encode_send(0, 1, 0), ret, 0, 0, 0, 0, 0, 0};
  const Row offset_only = {entry, send_off(70, 3, 0), ret, 0, 0, 0, 0, 0, 0};
  // Refused in order: an address that is not a multiple of 4; 0x100000, whose word address 0x40000
  // is one past the field's maximum; an address near the top of 32 bits; and a row whose only send
  // is a send-offset word.
  const std::pair<Row, std::uint32_t> cases[] = {
      {with_send, 0x4C002}, {with_send, 0x100000}, {with_send, 0xFFFFFFFC}, {offset_only, 0x4C000}};
  for (const auto& [original, address] : cases) {
    Row row = original;
    EXPECT_EQ(patch_sender_address(row, address), std::unexpected(ExchangeError::address(address)));
    EXPECT_EQ(row, original);
  }
}

TEST(PatchReceiverAddress, WritesOffsetAndFlagsIntoTheFirstPicWord) {
  struct Case {
    std::uint32_t address;
    std::uint32_t offset;
  };
  // The offset is the word distance from 0x50000: 0x50004 gives 1 and 0x57FFC gives 0x1FFF, the
  // largest 13-bit offset.
  for (const Case c : {Case{0x50000, 0}, Case{0x50004, 1}, Case{0x57FFC, 0x1FFF}}) {
    // Bits 13, 15 and 17 of the word survive; bits 0-12 are replaced.
    const std::uint32_t pic = delay_pic(40, 0, 0x2AFFF);
    Row row = {entry, delay_xpic(5, 0, 7), pic, delay_pic(9, 0, 0), ret, 0, 0, 0, 0};
    ASSERT_TRUE(patch_receiver_address(row, c.address));
    // The 0x14000 bits are set by every patch; row[1], a delay_xpic word, is skipped, and the
    // later pic word at row[3] is left as it was.
    EXPECT_EQ(row[2], delay_pic(40, 0, 0x2A000) | 0x14000 | c.offset) << std::hex << c.address;
    EXPECT_EQ(row[3], delay_pic(9, 0, 0));
  }
}

TEST(PatchReceiverAddress, RefusesAddressesOutsideTheReceiveWindow) {
  const Row with_pic = {entry, delay_pic(40, 0, 0), ret, 0, 0, 0, 0, 0, 0};
  const Row without_pic = {entry, delay_xpic(40, 0, 0), ret, 0, 0, 0, 0, 0, 0};
  // The window is [0x50000, 0x58000): its end, the word below its start, an unaligned address and
  // 0 are refused, as is a row whose only candidate is a delay_xpic word.
  const std::pair<Row, std::uint32_t> cases[] = {
      {with_pic, 0x58000}, {with_pic, 0x4FFFC}, {with_pic, 0x50002}, {with_pic, 0}, {without_pic, 0x50000}};
  for (const auto& [original, address] : cases) {
    Row row = original;
    EXPECT_EQ(patch_receiver_address(row, address), std::unexpected(ExchangeError::address(address)));
    EXPECT_EQ(row, original);
  }
}

TEST(FinalizePointReceiver, DropsTheIndexAndPatchesTheTileField) {
  const std::uint32_t w3 = delay_xpic(15, 0, 1600), w4 = delay_pic(35, 0, 0), w5 = delay(20);
  const Row unfinished = {1, entry, delay_xpic(112, 0, 0), w3, w4, w5, ret, 0, 0};
  // Index 1 names the word after the entry once the index is dropped; every word moves one place
  // earlier, a 0 fills the last place, and tile 0x5C0 goes into that word's tile field.
  EXPECT_EQ(finalize_point_receiver(unfinished, 0x5C0), (Row{entry, 0x641C05C0, w3, w4, w5, ret, 0, 0, 0}));

  // The tile field's old bits are replaced, the word's other bits kept.
  const Row indexed = {3, entry, 0, 0, delay_xpic(1, 1, 0x1FFF), ret, 0, 0, 0};
  // With index 3 the patched word is row[3] of the result; tile 0x1FFF over a field already
  // holding 0x1FFF gives back the same word, and tile 0 clears the field.
  EXPECT_EQ((*finalize_point_receiver(indexed, 0x1FFF))[3], delay_xpic(1, 1, 0x1FFF));
  EXPECT_EQ((*finalize_point_receiver(indexed, 0))[3], delay_xpic(1, 1, 0));
}

TEST(FinalizePointReceiver, RefusesBadIndexOrTile) {
  const Row index_eight = {8, entry, 0, 0, 0, 0, 0, 0, ret};
  const Row index_one = {1, entry, delay_xpic(112, 0, 0), ret, 0, 0, 0, 0, 0};
  // A tile too wide for the 13-bit field (0x2000) is reported with the same
  // PointReceiverPatchIndex reason as an index of 8 or 0xFFFFFFFF.
  EXPECT_EQ(finalize_point_receiver(index_eight, 5), schedule(ScheduleReason::PointReceiverPatchIndex));
  EXPECT_EQ(finalize_point_receiver(index_one, 0x2000), schedule(ScheduleReason::PointReceiverPatchIndex));
  EXPECT_EQ(finalize_point_receiver({0xFFFFFFFF}, 5), schedule(ScheduleReason::PointReceiverPatchIndex));
}

}  // namespace
}  // namespace dad_exchange
