// Query report to JSON values. Text is produced by the program's JSON
// writer; this only fixes keys, order and number types (unsigned values
// never pass through a signed type).
#include "dad_profile/query_json.hpp"

namespace dad_profile {

namespace {

using Json = nlohmann::ordered_json;

// Builds one group row whose keys follow GroupSummary's field order; ordered_json keeps insertion
// order, so the order of these assignments is the output order.
Json group_json(const GroupSummary& group) {
  Json dimensions = Json::object();
  // std::map iterates its keys in byte order.
  for (const auto& [key, value] : group.dimensions) dimensions[key] = value;
  Json json = Json::object();
  json["name"] = group.name;
  json["dimensions"] = std::move(dimensions);
  // Counts and cycle totals are stored as unsigned JSON integers, while phaseMs and the averages
  // stay floating-point numbers even when whole.
  json["sampleCount"] = group.sample_count;
  json["tileCount"] = group.tile_count;
  json["phaseCount"] = group.phase_count;
  json["phaseCycles"] = group.phase_cycles;
  json["phaseMs"] = group.phase_ms;
  json["workCycles"] = group.work_cycles;
  // Reads 0.0 when phaseCycles is zero.
  json["averageActiveTiles"] = group.average_active_tiles;
  json["meanCycles"] = group.mean_cycles;
  // Durations at index percentage * (count - 1) / 100 in ascending order; with 10 samples that is
  // index 4 for p50 and index 8 for p95.
  json["p50Cycles"] = group.p50_cycles;
  json["p95Cycles"] = group.p95_cycles;
  json["maximumCycles"] = group.maximum_cycles;
  json["firstOffset"] = group.first_offset;
  json["lastOffset"] = group.last_offset;
  return json;
}

Json sample_json(const SampleRecord& sample) {
  Json json = Json::object();
  json["physicalTile"] = sample.physical_tile;
  json["offset"] = sample.offset;
  json["duration"] = sample.duration;
  json["phase"] = sample.phase;
  json["epoch"] = sample.epoch;
  json["kind"] = sample.kind;
  json["operation"] = sample.operation;
  json["kernel"] = sample.kernel;
  // Uses the public metadata overload, so sample rows and standalone metadata share one shape.
  json["metadata"] = to_json(sample.metadata);
  return json;
}

}  // namespace

Json to_json(const std::vector<MetadataEntry>& metadata) {
  // Made before the loop, so an empty list writes [] rather than null.
  Json entries = Json::array();
  for (const auto& entry : metadata) {
    Json json = Json::object();
    json["name"] = entry.name;
    json["value"] = entry.value;
    entries.push_back(std::move(json));
  }
  return entries;
}

Json to_json(const QueryReport& report) {
  Json json = Json::object();
  json["clockHz"] = report.clock_hz;
  json["tileCount"] = report.tile_count;
  json["sampleCount"] = report.sample_count;
  json["matchedSampleCount"] = report.matched_sample_count;
  json["profileSpanCycles"] = report.profile_span_cycles;
  json["profileSpanMs"] = report.profile_span_ms;
  // Both branches are wrapped in Json so the conditional has one type; the key is present either
  // way.
  json["atOffset"] = report.at_offset ? Json(*report.at_offset) : Json(nullptr);
  Json groups = Json::array();
  // Groups keep the ranked, limit-trimmed order that query produced.
  for (const auto& group : report.groups) groups.push_back(group_json(group));
  json["groups"] = std::move(groups);
  Json samples = Json::array();
  for (const auto& sample : report.samples) samples.push_back(sample_json(sample));
  json["samples"] = std::move(samples);
  return json;
}

}  // namespace dad_profile
