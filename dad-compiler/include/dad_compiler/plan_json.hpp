// The compiled plan as JSON: every record becomes a free-form value whose
// object keys sort in byte order, whatever the record's field order.
// Enumerations are tagged externally: a variant without fields is its name,
// one with fields an object holding its name as the only key.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "dad_compiler/exchange_lowering.hpp"
#include "dad_compiler/schedule.hpp"

namespace dad_compiler {

nlohmann::json to_json(const Schedule& schedule);
nlohmann::json to_json(const Layout& layout);
nlohmann::json to_json(Sharding sharding);
nlohmann::json to_json(const Phase& phase);
nlohmann::json to_json(const Transfer& transfer);
nlohmann::json to_json(const KernelCommand& command);
nlohmann::json to_json(const SpecializationKey& key);
nlohmann::json to_json(const Allocation& allocation);
nlohmann::json to_json(const AllocationKind& kind);
nlohmann::json to_json(const LoweredExchangePhase& phase);
nlohmann::json to_json(const LoweredExchangeEpoch& epoch);
nlohmann::json to_json(const LoweredExchangeGroup& group);
nlohmann::json to_json(ExchangeAddressing addressing);
nlohmann::json to_json(const ExchangeCost& cost);

// The plan document: {"exchange": [...], "schedule": {...}}.
nlohmann::json plan_document(const std::vector<LoweredExchangePhase>& exchange, const Schedule& schedule);

}  // namespace dad_compiler
