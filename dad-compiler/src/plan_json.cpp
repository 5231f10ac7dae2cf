// JSON form of the compiler's records. Numbers stay unsigned all the way
// (64-bit cycle counts included); ids are bare numbers; tile-keyed maps get
// decimal text keys, which then sort as text ("10" before "2").
#include "dad_compiler/plan_json.hpp"

#include <string>

namespace dad_compiler {
namespace {

using nlohmann::json;

// Calls whichever `to_json` overload matches `T` on every item and keeps the vector's order, so
// each record type needs its own overload.
template <typename T>
json array_of(const std::vector<T>& items) {
  json array = json::array();
  for (const T& item : items) array.push_back(to_json(item));
  return array;
}

// Pushes each value unchanged, so the element type decides which JSON number is stored. It works
// on any iterable: shapes, tile lists, argument lists and word rows.
template <typename Number>
json numbers(const Number& values) {
  json array = json::array();
  for (auto value : values) array.push_back(value);
  return array;
}

// A `TensorId` is written as its bare `value`.
json ids(const std::vector<TensorId>& values) {
  json array = json::array();
  for (TensorId id : values) array.push_back(id.value);
  return array;
}

// `convert` decides how each value is written. The schedule passes a plain byte count, while an
// epoch passes a whole row of words.
template <typename Value, typename Convert>
json tile_map(const std::map<std::uint16_t, Value>& map, Convert convert) {
  json object = json::object();
  for (const auto& [tile, value] : map) object[std::to_string(tile)] = convert(value);
  return object;
}

}  // namespace

// Indexes by the enum's underlying value, so this array must list the names in the same order as
// `Sharding`'s enumerators.
json to_json(Sharding sharding) {
  static constexpr const char* names[] = {"Replicated", "Rows", "Columns", "Heads"};
  return names[static_cast<std::size_t>(sharding)];
}

// Any value other than Absolute is written as "Relative".
json to_json(ExchangeAddressing addressing) {
  return addressing == ExchangeAddressing::Absolute ? "Absolute" : "Relative";
}

json to_json(const Layout& layout) {
  return json{{"alignment", layout.alignment},
              {"sharding", to_json(layout.sharding)},
              {"tensor", layout.tensor.value},
              {"tiles", numbers(layout.tiles)}};
}

json to_json(const Transfer& transfer) {
  return json{{"bytes", transfer.bytes},
              {"destination_tile", transfer.destination_tile},
              {"source_tile", transfer.source_tile},
              {"tensor", transfer.tensor.value}};
}

json to_json(const SpecializationKey& key) {
  return json{{"alignment", key.alignment},
              {"operation", key.operation},
              {"role", key.role},
              {"shape", numbers(key.shape)},
              {"worker_count", key.worker_count}};
}

// Command metadata is copied into a JSON object one name at a time; a later duplicate name would
// overwrite an earlier one.
json to_json(const KernelCommand& command) {
  json metadata = json::object();
  for (const auto& [name, value] : command.metadata) metadata[name] = value;
  return json{{"arguments", numbers(command.arguments)},
              {"inputs", ids(command.inputs)},
              {"metadata", std::move(metadata)},
              {"output", command.output.value},
              {"specialization", to_json(command.specialization)},
              {"tile", command.tile}};
}

// A phase becomes a one-key object named after its variant. Anything that is not an exchange is
// treated as compute, and its `compute()` pointer is dereferenced without a check.
json to_json(const Phase& phase) {
  if (const Phase::Exchange* exchange = phase.exchange())
    return json{{"Exchange", json{{"transfers", array_of(exchange->transfers)}}}};
  const Phase::Compute& compute = *phase.compute();
  return json{{"Compute", json{{"commands", array_of(compute.commands)}, {"op", compute.op.value}}}};
}

// Only a staging allocation carries data (its phase), so it becomes an object; every other kind is
// written as the string "Home".
json to_json(const AllocationKind& kind) {
  if (const AllocationKind::ExchangeStaging* staging = kind.staging())
    return json{{"ExchangeStaging", json{{"phase", staging->phase}}}};
  return "Home";
}

json to_json(const Allocation& allocation) {
  return json{{"address", allocation.address},     {"kind", to_json(allocation.kind)},
              {"live_from", allocation.live_from}, {"live_until", allocation.live_until},
              {"size", allocation.size},           {"tensor", allocation.tensor.value},
              {"tile", allocation.tile}};
}

// `peak_sram` is keyed by tile, so it goes through `tile_map` rather than `array_of`.
json to_json(const Schedule& schedule) {
  return json{{"allocations", array_of(schedule.allocations)},
              {"layouts", array_of(schedule.layouts)},
              {"peak_sram", tile_map(schedule.peak_sram, [](std::uint32_t bytes) { return json(bytes); })},
              {"phases", array_of(schedule.phases)},
              {"tile_count", schedule.tile_count}};
}

json to_json(const ExchangeCost& cost) {
  return json{{"estimated_cycles", cost.estimated_cycles},
              {"launches", cost.launches},
              {"payload_words", cost.payload_words}};
}

// `receivers` becomes a nested array, with each row written as its own number array.
json to_json(const LoweredExchangeGroup& group) {
  json receivers = json::array();
  for (const auto& row : group.receivers) receivers.push_back(numbers(row));
  return json{{"addressing", to_json(group.addressing)},
              {"bytes", group.bytes},
              {"destination_tiles", numbers(group.destination_tiles)},
              {"receivers", std::move(receivers)},
              {"sender", numbers(group.sender)},
              {"source_tile", group.source_tile},
              {"tensor", group.tensor.value}};
}

json to_json(const LoweredExchangeEpoch& epoch) {
  return json{{"cost", to_json(epoch.cost)},
              {"groups", array_of(epoch.groups)},
              {"tile_rows", tile_map(epoch.tile_rows, [](const std::vector<std::uint32_t>& words) { return numbers(words); })}};
}

json to_json(const LoweredExchangePhase& phase) {
  return json{{"cost", to_json(phase.cost)}, {"epochs", array_of(phase.epochs)}, {"phase", phase.phase}};
}

// Puts the schedule and the lowered exchange phases under two top-level keys, in a single object.
json plan_document(const std::vector<LoweredExchangePhase>& exchange, const Schedule& schedule) {
  json document = json::object();
  document["schedule"] = to_json(schedule);
  document["exchange"] = array_of(exchange);
  return document;
}

}  // namespace dad_compiler
