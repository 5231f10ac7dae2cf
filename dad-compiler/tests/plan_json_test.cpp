/*
 * Checks how plan records become JSON. Each case is dumped without indentation and compared as
 * text. Objects come out with their keys in sorted order. Enum values are written as their name
 * strings. An alternative of a kind variant that carries no fields becomes a bare string ("Home");
 * one that carries fields becomes an object keyed by the alternative's name. The last test
 * compiles the default encoder and checks the shape of the whole plan_document, on 64 tiles and on
 * one.
 */
#include "dad_compiler/plan_json.hpp"

#include <gtest/gtest.h>

#include "dad_common/json.hpp"
#include "dad_compiler/encoder.hpp"

namespace dad_compiler {
namespace {

using nlohmann::json;

// Each case holds the to_json result and the exact compact text it must dump to.
TEST(PlanJson, ScheduleRecords) {
  const struct {
    const char* name;
    json value;
    const char* expected;
  } cases[] = {
      {"layout", to_json(Layout{TensorId{2}, {0, 1}, Sharding::Columns, 16}),
       R"({"alignment":16,"sharding":"Columns","tensor":2,"tiles":[0,1]})"},
      {"sharding", to_json(Sharding::Heads), R"("Heads")"},
      {"transfer", to_json(Transfer{3, 9, TensorId{13}, 1024}),
       R"({"bytes":1024,"destination_tile":9,"source_tile":3,"tensor":13})"},
      {"home allocation",
       to_json(Allocation{TensorId{0}, 0, 0x58000, 1024, 0, 11, AllocationKind{AllocationKind::Home{}}}),
       R"({"address":360448,"kind":"Home","live_from":0,"live_until":11,"size":1024,"tensor":0,"tile":0})"},
      {"staging kind", to_json(AllocationKind{AllocationKind::ExchangeStaging{7}}), R"({"ExchangeStaging":{"phase":7}})"},
      {"specialization", to_json(SpecializationKey{"matmul", {32, 64}, 6, "tail", 16}),
       R"({"alignment":16,"operation":"matmul","role":"tail","shape":[32,64],"worker_count":6})"},
      {"compute phase",
       to_json(Phase{Phase::Compute{OpId{4}, {KernelCommand{1, TensorId{8}, {TensorId{7}, TensorId{1}}, {},
                                                             SpecializationKey{"gelu", {4}, 1, "body", 16}, {}}}}}),
       R"({"Compute":{"commands":[{"arguments":[],"inputs":[7,1],"metadata":{},"output":8,)"
       R"("specialization":{"alignment":16,"operation":"gelu","role":"body","shape":[4],"worker_count":1},"tile":1}],)"
       R"("op":4}})"},
      {"empty exchange phase", to_json(Phase{Phase::Exchange{}}), R"({"Exchange":{"transfers":[]}})"},
      {"cost", to_json(ExchangeCost{1, 0xFFFFFFFFFFFFFFFFull, 2}),
       R"({"estimated_cycles":18446744073709551615,"launches":1,"payload_words":2})"},
      {"addressing", to_json(ExchangeAddressing::Relative), R"("Relative")"},
      {"phase without groups", to_json(LoweredExchangePhase{5, {}, {}}),
       R"({"cost":{"estimated_cycles":0,"launches":0,"payload_words":0},"epochs":[],"phase":5})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dad_common::json::dump(c.value, false), c.expected);
  }
}

TEST(PlanJson, LoweredExchangeRecords) {
  // One group with source tile 0, destination tile 4, tensor 13 and 1024 bytes, using absolute
  // addressing; the last two lists are the sender words and one receiver word list.
  LoweredExchangeGroup group{0, {4}, TensorId{13}, 1024, ExchangeAddressing::Absolute,
                             {1, 2, 3, 4, 5, 6, 7, 8, 9}, {{9, 8, 7, 6, 5, 4, 3, 2, 1}}};
  // The tile_rows keys are written as strings, so "10" sorts before "2" in the dump.
  LoweredExchangeEpoch epoch{{group}, {{2, {1, 2}}, {10, {3}}}, ExchangeCost{1, 432, 256}};
  EXPECT_EQ(dad_common::json::dump(to_json(epoch), false),
            R"({"cost":{"estimated_cycles":432,"launches":1,"payload_words":256},"groups":[{"addressing":"Absolute",)"
            R"("bytes":1024,"destination_tiles":[4],"receivers":[[9,8,7,6,5,4,3,2,1]],"sender":[1,2,3,4,5,6,7,8,9],)"
            R"("source_tile":0,"tensor":13}],"tile_rows":{"10":[3],"2":[1,2]}})");
}

TEST(PlanJson, EncoderDocument) {
  // The default options compile the encoder on 64 tiles (see tile_count below).
  Schedule schedule = *compile(*encoder_graph(EncoderConfig{}), CompilerOptions{});
  auto exchange = *schedule.lower_exchanges(dad_exchange::Topology::d600());
  json document = plan_document(exchange, schedule);
  // Only "exchange" and "schedule" are present, and sorting puts "exchange" first.
  ASSERT_EQ(document.size(), 2u);
  EXPECT_EQ(document.begin().key(), "exchange");
  EXPECT_EQ(document["exchange"].size(), 2u);
  // The second lowered exchange belongs to phase 12.
  EXPECT_EQ(document["exchange"][1]["phase"], 12);
  const json& s = document["schedule"];
  EXPECT_EQ(s["layouts"].size(), 22u);
  EXPECT_EQ(s["phases"].size(), 17u);
  EXPECT_EQ(s["allocations"].size(), 388u);
  EXPECT_EQ(s["tile_count"], 64);
  std::vector<std::string> keys;
  // peak_sram keys are strings sorted by text: "0", "1", then "10" to "19", so "2" lands at index
  // 12.
  for (auto it = s["peak_sram"].begin(); it != s["peak_sram"].end(); ++it) keys.push_back(it.key());
  ASSERT_EQ(keys.size(), 64u);
  EXPECT_EQ((std::vector<std::string>(keys.begin(), keys.begin() + 4)), (std::vector<std::string>{"0", "1", "10", "11"}));
  EXPECT_EQ(keys[12], "2");

  Schedule single = *compile(*encoder_graph(EncoderConfig{}), CompilerOptions{1});
  // With one tile there are no exchanges, and the key holds an empty array rather than null.
  EXPECT_EQ(plan_document(*single.lower_exchanges(dad_exchange::Topology::d600()), single)["exchange"], json::array());
}

}  // namespace
}  // namespace dad_compiler
