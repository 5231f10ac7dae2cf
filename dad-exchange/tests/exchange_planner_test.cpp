/*
 * Drives Topology::point_to_point and Topology::multicast on the D600 layout and checks the
 * returned rows word by word. It also checks arrival timing against time_to_mux and direction, the
 * order in which bad arguments are reported, and the debug lines logged after successful plans.
 * Point-to-point receiver rows carry a patch index in word 0, which finalize_point_receiver
 * consumes. Multicast receiver rows start directly with the entry word. Expected words are built
 * with the instruction helpers, so each case reads as waits and transfer counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_log.hpp"
#include "dad_exchange/instruction.hpp"
#include "dad_exchange/timing_model.hpp"
#include "dad_exchange/topology.hpp"

namespace dad_exchange {
namespace {

constexpr std::uint32_t entry = row_entry_word;
constexpr std::uint32_t ret = row_return_word;
// These are the same receive flag bits that patch_receiver_address ORs into a PIC word; multicast
// receiver PIC words already carry them.
constexpr std::uint32_t flags = 0x14000;

// Wraps a schedule error as the unexpected value that a failing plan must compare equal to.
std::unexpected<ExchangeError> schedule(ScheduleReason reason) {
  return std::unexpected(ExchangeError::schedule(reason));
}

// The cycle at which the row's send word is issued: the advance of all words before it.
std::uint32_t send_issue_cycle(const Row& row) {
  // Entry and return words advance 0, so only the words before the send count; a row with no send
  // yields the sum of all its advances.
  std::uint32_t cycle = 0;
  for (std::size_t i = 0; i < row.size() && !is_send(row[i]); ++i) cycle += instruction_advance(row[i]);
  return cycle;
}

// Each test gets a fresh D600 topology; Multicast and PlannerLog reuse this fixture.
class PointToPoint : public ::testing::Test {
 protected:
  Topology topology = Topology::d600();
};

// Logical tiles 0 and 1 sit side by side, and 16 words fit in one send, so the sender is entry,
// delay, send and return.
TEST_F(PointToPoint, PlansNeighbours) {
  const auto plan = topology.point_to_point(0, 1, 16);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->sender, (Row{0x41800003, 0x40A0008B, 0x79E00001, 0x43A00000, 0, 0, 0, 0, 0}));
  // Word 0 of the receiver, 1, is the patch index: it names the XPIC word after entry, whose tile
  // field finalize_point_receiver fills.
  EXPECT_EQ(plan->receiver,
            (Row{0x00000001, 0x41800003, 0x641C0000, 0x6403C640, 0x61180000, 0x40A00014, 0x43A00000, 0, 0}));
}

TEST_F(PointToPoint, ReceiverWordsFollowTheCount) {
  // Receiver tile 44 sits in row 22: its receive phase is 44.
  struct Case {
    std::uint32_t count;
    std::uint32_t words[3];
  };
  // Through count 51 the XPIC wait is count − 1, the PIC word waits the rest of 94, and the
  // trailing delay is count + 4. From 52 on, the PIC word comes first and the trailing delay stays
  // at 56. At 4148 the XPIC wait reaches its field maximum of 4095.
  const Case cases[] = {
      {1, {delay_xpic(0, 0, 1600), delay_pic(94, 0, 0), delay(5)}},
      {51, {delay_xpic(50, 0, 1600), delay_pic(44, 0, 0), delay(55)}},
      {52, {delay_pic(94, 0, 0), delay_xpic(0, 0, 1600), delay(56)}},
      {53, {delay_pic(95, 0, 0), delay_xpic(0, 0, 1600), delay(56)}},
      {4148, {delay_pic(95, 0, 0), delay_xpic(4095, 0, 1600), delay(56)}},
  };
  for (const Case& c : cases) {
    const auto plan = topology.point_to_point(0, 44, c.count);
    ASSERT_TRUE(plan) << c.count;
    // Every receiver row has the same frame: patch index 1, entry, the arrival wait of 112, the
    // three count-dependent words, then return.
    EXPECT_EQ(plan->receiver, (Row{1, entry, delay_xpic(112, 0, 0), c.words[0], c.words[1], c.words[2], ret, 0, 0}))
        << c.count;
  }
}

TEST_F(PointToPoint, SenderSplitsLongTransfersAndPadsShortOnes) {
  // Tile 0 to tile 1 (physical 2): time to mux -28, sender delay 139, direction 1.
  struct Case {
    std::uint32_t count;
    Row sender;
  };
  // Up to 64 words go in the first send, and any more go in one send-offset word holding count −
  // 65; for example, 4148 gives 4083.
  const Case cases[] = {
      {64, {entry, delay(139), *encode_send(63, 1, 0), ret, 0, 0, 0, 0, 0}},
      {65, {entry, delay(139), *encode_send(63, 1, 0), send_off(0, 1, 0), ret, 0, 0, 0, 0}},
      {4148, {entry, delay(139), *encode_send(63, 1, 0), send_off(4083, 1, 0), ret, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto plan = topology.point_to_point(0, 1, c.count);
    ASSERT_TRUE(plan) << c.count;
    EXPECT_EQ(plan->sender, c.sender) << c.count;
    // Worked for 65: delay(139) lasts 140 cycles, the send 64 and send_off(0) 1, totalling 205.
    EXPECT_EQ(*plan_event_cycles(plan->sender), 140 + c.count);
  }
}

TEST_F(PointToPoint, EverySendReachesTheReceiverAtCycle112) {
  // Near, far and edge tiles; the trailing delay appears only when the
  // sender's wait is short, and none when the time to mux is 112.
  int without_leading_delay = 0;
  // Pairs every seventh sender with fixed receivers near the start, middle and end of the
  // numbering.
  for (std::uint16_t sender = 0; sender < 1472; sender += 7) {
    for (std::uint16_t receiver : {0, 1, 44, 45, 735, 736, 1426, 1470, 1471}) {
      if (sender == receiver) continue;
      const auto plan = topology.point_to_point(sender, receiver, 3);
      ASSERT_TRUE(plan) << sender << "->" << receiver;
      const std::uint16_t s = *topology.physical(sender), r = *topology.physical(receiver);
      // The send's issue cycle plus the route's time to mux must land on cycle 112, the receiver's
      // arrival wait; for tiles 0 and 1, 140 + (−28) = 112.
      EXPECT_EQ(static_cast<std::int32_t>(send_issue_cycle(plan->sender)) + time_to_mux(s, r), 112);
      // The send is word 1 when there is no leading delay and word 2 otherwise; a count of 3
      // encodes as 2.
      EXPECT_EQ(plan->sender[send_issue_cycle(plan->sender) == 0 ? 1 : 2], *encode_send(2, direction(s, r), 0))
          << sender << "->" << receiver;
      without_leading_delay += send_issue_cycle(plan->sender) == 0;
    }
  }
  // The two D600 pairs whose time to mux is 112 issue at cycle 0.
  for (std::uint16_t s = 0; s < 1472; ++s) {
    for (std::uint16_t r = 0; r < 1472; ++r) {
      if (s == r || time_to_mux(*topology.physical(s), *topology.physical(r)) != 112) continue;
      const Row sender = topology.point_to_point(s, r, 1)->sender;
      // With no wait before it, the send directly follows entry.
      EXPECT_EQ(sender[1], *encode_send(0, direction(*topology.physical(s), *topology.physical(r)), 0));
      EXPECT_EQ(sender[2], delay(4)) << "a sender delay of -1 leaves a trailing wait of 4 - (-1) - 1";
      ++without_leading_delay;
    }
  }
  // The tally from both loops together must be 2; a sampled pair with a time to mux of 112 would
  // be counted once in each loop.
  EXPECT_EQ(without_leading_delay, 2);
}

TEST_F(PointToPoint, ChecksInOrder) {
  // A zero count is reported ahead of equal endpoints, and 4149 is one past the largest count.
  // With a valid count, an out-of-range sender is reported before the receiver.
  const std::pair<std::expected<Plan, ExchangeError>, ExchangeError> cases[] = {
      {topology.point_to_point(3, 3, 0), ExchangeError::count(0)},
      {topology.point_to_point(0, 1, 4149), ExchangeError::count(4149)},
      {topology.point_to_point(5, 5, 1), ExchangeError::duplicate_tile()},
      {topology.point_to_point(1472, 1473, 1), ExchangeError::tile(1472)},
      {topology.point_to_point(0, 1472, 1), ExchangeError::tile(1472)},
      {topology.point_to_point(65535, 0, 1), ExchangeError::tile(65535)},
  };
  // Comparing against std::unexpected makes a successful plan fail the case too.
  for (const auto& [result, error] : cases) EXPECT_EQ(result, std::unexpected(error)) << error.to_string();
}

// Logical 1471 maps to physical 63: pair 735 falls in odd block 31, so row 22 flips to 0, the
// column is 61, and lane 1 adds 2.
TEST_F(PointToPoint, FinishedReceiverCarriesTheSenderTile) {
  const auto plan = topology.point_to_point(1471, 0, 16);
  ASSERT_TRUE(plan);
  const auto finished = finalize_point_receiver(plan->receiver, *topology.physical(1471));
  // Finalizing drops the patch index, so the arrival XPIC word moves to index 1 and gains the
  // sender's tile in its tile field.
  EXPECT_EQ((*finished)[1], delay_xpic(112, 0, 63));
}

// Reuses the D600 fixture under its own name.
class Multicast : public PointToPoint {};

// Multicast receiver rows have no patch index: they begin with the entry word and already hold
// their arrival wait.
TEST_F(Multicast, PlansTwoDestinations) {
  const std::vector<std::uint16_t> destinations = {1, 2};
  const auto plan = topology.multicast(0, destinations, 1, 0);
  ASSERT_TRUE(plan);
  // The sender waits 31 cycles, as delay(30), and then sends one word.
  EXPECT_EQ(plan->sender, (Row{0x41800003, 0x40A0001E, 0x78000003, 0x43A00000, 0, 0, 0, 0, 0}));
  ASSERT_EQ(plan->receivers.size(), 2U);
  // Tile 1's arrival wait of 3 is the send's issue cycle, 31, plus its time to mux, −28.
  EXPECT_EQ(plan->receivers[0], (Row{0x41800003, 0x6400C000, 0x61994000, 0x40A00005, 0x43A00000, 0, 0, 0, 0}));
  EXPECT_EQ(plan->receivers[1], (Row{0x41800003, 0x64000000, 0x61A94000, 0x40A00005, 0x43A00000, 0, 0, 0, 0}));
}

TEST_F(Multicast, ReceiverWordsFollowTheCount) {
  // Source tile 44 (physical 1408), destination 0 (row 0, phase 0), time to mux 15.
  struct Case {
    std::uint32_t count;
    Row receiver;
  };
  // The arrival XPIC word already holds the source's physical tile, 1408, and the 15-cycle time to
  // mux as its wait.
  const std::uint32_t arrival = delay_xpic(15, 0, 1408);
  // A single word needs no second XPIC word, so that row is one word shorter; every PIC word has
  // the receive flags set.
  const Case cases[] = {
      {1, {entry, arrival, delay_pic(51, 0, 0) | flags, delay(5), ret, 0, 0, 0, 0}},
      {2, {entry, arrival, delay_xpic(1, 0, 1600), delay_pic(49, 0, 0) | flags, delay(6), ret, 0, 0, 0}},
      {52, {entry, arrival, delay_pic(50, 0, 0) | flags, delay_xpic(0, 0, 1600), delay(56), ret, 0, 0, 0}},
      {4148, {entry, arrival, delay_pic(51, 0, 0) | flags, delay_xpic(4095, 0, 1600), delay(56), ret, 0, 0, 0}},
  };
  const std::vector<std::uint16_t> destination = {0};
  for (const Case& c : cases) {
    const auto plan = topology.multicast(44, destination, c.count, 0);
    ASSERT_TRUE(plan) << c.count;
    EXPECT_EQ(plan->receivers, std::vector<Row>{c.receiver}) << c.count;
  }
}

TEST_F(Multicast, SingleDestinationKeepsItsDirectionOnTheFirstPacketOnly) {
  const std::vector<std::uint16_t> destination = {1};
  // With 65 words the transfer splits into a send and one send-offset word. Unlike the
  // point-to-point row at the same count, the send-offset word carries direction 3, not the first
  // packet's 1.
  const auto plan = topology.multicast(0, destination, 65, 0);
  ASSERT_TRUE(plan);
  // Time to mux -28: the send is issued at cycle 28.
  EXPECT_EQ(plan->sender, (Row{entry, delay(27), *encode_send(63, 1, 0), send_off(0, 3, 0), ret, 0, 0, 0, 0}));
  // Issued at cycle 28 with a time to mux of −28, the data reaches the multiplexer at cycle 0, so
  // the arrival wait is 0.
  EXPECT_EQ(plan->receivers[0][1], delay_xpic(0, 0, 0));
}

TEST_F(Multicast, ScheduleOffsetDelaysSendAndReceives) {
  const std::vector<std::uint16_t> destinations = {1, 2};
  const auto plan = topology.multicast(0, destinations, 1, 100);
  ASSERT_TRUE(plan);
  // An offset of 100 moves the send from cycle 31 to 131 and raises both arrival waits by 100,
  // from 3 and 0.
  EXPECT_EQ(plan->sender[1], delay(130));
  EXPECT_EQ(plan->receivers[0][1], delay_xpic(103, 0, 0));
  EXPECT_EQ(plan->receivers[1][1], delay_xpic(100, 0, 0));
  // A start of 4095 still fits; one more cycle does not, and no sum may wrap.
  EXPECT_TRUE(topology.multicast(0, destinations, 1, 4095 - 31));
  EXPECT_EQ(topology.multicast(0, destinations, 1, 4096 - 31), schedule(ScheduleReason::MulticastStartCycle));
  // The largest offset must still fail as a start-cycle error rather than wrap back into range.
  EXPECT_EQ(topology.multicast(0, destinations, 1, 0xFFFFFFFF), schedule(ScheduleReason::MulticastStartCycle));
}

TEST_F(Multicast, ReceiveCycleMustFitTheWaitField) {
  // Tile 44 reaches tile 0's multiplexer 15 cycles after the send, which
  // itself starts at cycle 0 plus the offset.
  const std::vector<std::uint16_t> destination = {0};
  const auto latest = topology.multicast(44, destination, 1, 4080);
  ASSERT_TRUE(latest);
  // 15 + 4080 = 4095, the largest XPIC wait; an offset of 4081 would need 4096.
  EXPECT_EQ(latest->receivers[0][1], delay_xpic(4095, 0, 1408));
  EXPECT_EQ(topology.multicast(44, destination, 1, 4081), schedule(ScheduleReason::MulticastReceiveCycle));
}

TEST_F(Multicast, NaturalReceiveCyclesStayBelow191) {
  // Uses the first, two middle and the last tiles as sources, each multicasting to all 1471 others
  // with no offset.
  for (std::uint16_t source : {0, 44, 735, 1471}) {
    std::vector<std::uint16_t> others;
    for (std::uint16_t t = 0; t < 1472; ++t) {
      if (t != source) others.push_back(t);
    }
    const auto plan = topology.multicast(source, others, 1, 0);
    ASSERT_TRUE(plan) << source;
    ASSERT_EQ(plan->receivers.size(), others.size());
    // Word 1 is the arrival XPIC word, and its advance minus one is the wait, which must not
    // exceed 190 for any destination.
    for (const Row& row : plan->receivers) EXPECT_LE(instruction_advance(row[1]) - 1, 190U) << source;
  }
}

TEST_F(Multicast, RefusesBadReceiverSets) {
  // An empty set, one containing the sender, one repeating a tile and one naming an out-of-range
  // tile all fail as receiver_set, not as tile errors.
  const std::vector<std::vector<std::uint16_t>> sets = {{}, {0}, {1, 0}, {1, 2, 1}, {1472}, {3, 65535}};
  for (const auto& set : sets) {
    EXPECT_EQ(topology.multicast(0, set, 1, 0), std::unexpected(ExchangeError::receiver_set())) << set.size();
  }
  const std::vector<std::uint16_t> one = {1};
  // An out-of-range sender is a tile error even with a valid set.
  EXPECT_EQ(topology.multicast(1472, one, 1, 0), std::unexpected(ExchangeError::tile(1472)));
  // A zero count is reported before both the bad sender and the empty set.
  EXPECT_EQ(topology.multicast(1472, {}, 0, 0), std::unexpected(ExchangeError::count(0)));
  // With a valid count, the bad sender is reported before the empty set.
  EXPECT_EQ(topology.multicast(1472, {}, 1, 0), std::unexpected(ExchangeError::tile(1472)));
}

// Planning logs its arguments once it has succeeded, and nothing on failure.
class PlannerLog : public PointToPoint {
 protected:
  // The filter enables debug output for the module's log target, dad_exchange.
  log_capture::CapturedLog log{"dad_exchange=debug"};
};

TEST_F(PlannerLog, LogsTheArgumentsOfSuccessfulPlans) {
  const std::vector<std::uint16_t> destinations = {1, 2};
  ASSERT_TRUE(topology.point_to_point(0, 1, 16));
  ASSERT_TRUE(topology.multicast(0, destinations, 1, 7));
  // Neither refusal logs anything: not the equal endpoints, and not the offset whose start cycle
  // passes 4095.
  EXPECT_FALSE(topology.point_to_point(0, 0, 16));
  EXPECT_FALSE(topology.multicast(0, destinations, 1, 5000));
  // Multicast receivers appear as a bracketed list, and the schedule offset follows the count.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                       "T DEBUG assembled point-to-point exchange sender_logical=0 receiver_logical=1 count=16\n",
                       "T DEBUG assembled multicast exchange sender_logical=0 receiver_logical=[1, 2] count=1 "
                       "schedule_offset=7\n",
                   }));
}

}  // namespace
}  // namespace dad_exchange
