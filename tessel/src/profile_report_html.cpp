// The HTML profile report. A profile of a million samples repeats a few
// hundred distinct steps, so the embedded JSON numbers every distinct text,
// metadata set and step once, in order of first appearance, and each sample
// is three numbers: step id, offset from its tile's first sample, duration.
// The JSON is written straight into one string (an nlohmann value per sample
// would cost far more than the text itself); texts go through the program's
// JSON writer for their escaping. "<", ">" and "&" are then written as \u
// escapes, which can only occur inside JSON strings, so no profile text can
// close the page's script element.
#include "tessel/profile_report_html.hpp"

#include <cassert>
#include <charconv>
#include <cstddef>
#include <utility>

#include "dad_common/json.hpp"

namespace tessel {

namespace {

// The page template, built into the program from profile_page.html.
constexpr unsigned char kPageBytes[] = {
#include "profile_page.inc"
};

using MetadataSet = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

std::size_t mix_hash(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

struct MetadataSetHash {
  std::size_t operator()(const MetadataSet& set) const {
    std::size_t hash = set.size();
    for (auto [name, value] : set) hash = mix_hash(hash, std::uint64_t{name} << 32 | value);
    return hash;
  }
};

// The identity of a distinct step; the writer's local index is not part of it.
struct StepKey {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t operation = 0;
  std::uint32_t kernel = 0;
  std::uint32_t metadata = 0;
  std::uint8_t kind = 0;
  bool operator==(const StepKey&) const = default;
};

struct StepKeyHash {
  std::size_t operator()(const StepKey& key) const {
    std::size_t hash = mix_hash(key.kind, std::uint64_t{key.phase} << 32 | key.epoch);
    hash = mix_hash(hash, std::uint64_t{key.operation} << 32 | key.kernel);
    return mix_hash(hash, key.metadata);
  }
};

// The encoder's working tables for one report.
struct ProfileTables {
  std::vector<std::string> texts;
  TextIndex text_ids;
  std::vector<MetadataSet> sets;
  std::unordered_map<MetadataSet, std::uint32_t, MetadataSetHash> set_ids;
  std::vector<StepKey> steps;
  std::unordered_map<StepKey, std::uint32_t, StepKeyHash> step_ids;
  MetadataSet scratch;

  std::uint32_t metadata_set(const dad_package::ProfileMetadataList& metadata) {
    scratch.clear();
    for (const auto& entry : metadata) {
      std::uint32_t name = intern_string(texts, text_ids, entry.name);
      scratch.emplace_back(name, intern_string(texts, text_ids, entry.value));
    }
    auto [it, added] = set_ids.try_emplace(scratch, static_cast<std::uint32_t>(sets.size()));
    if (added) sets.push_back(scratch);
    return it->second;
  }

  // Interns in the order the ids are defined by: metadata names and values,
  // then the operation, then the kernel.
  std::uint32_t step(const dad_package::ProfileStep& step) {
    StepKey key;
    key.metadata = metadata_set(step.metadata);
    key.operation = intern_string(texts, text_ids, step.operation);
    key.kernel = intern_string(texts, text_ids, step.kernel);
    key.phase = step.phase;
    key.epoch = step.epoch;
    key.kind = static_cast<std::uint8_t>(step.kind);
    auto [it, added] = step_ids.try_emplace(key, static_cast<std::uint32_t>(steps.size()));
    if (added) steps.push_back(key);
    return it->second;
  }
};

void put(std::string& out, std::uint64_t number) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  out.append(buffer, end);
}

template <typename... Numbers>
void put_array(std::string& out, Numbers... numbers) {
  out += '[';
  bool first = true;
  ((out += first ? "" : ",", put(out, numbers), first = false), ...);
  out += ']';
}

// Each tile's samples as [step, offset, duration]; offsets and durations
// wrap in 32 bits like every per-tile time of a profile.
void write_tiles(std::string& out, const dad_package::ProfileReport& report, ProfileTables& tables) {
  out += "\"tiles\":[";
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& tile = report.tiles[t];
    if (t > 0) out += ',';
    out += "{\"physicalTile\":";
    put(out, tile.physical_tile);
    out += ",\"samples\":[";
    std::uint32_t base = tile.samples.empty() ? 0 : tile.samples.front().start_cycle;
    for (std::size_t s = 0; s < tile.samples.size(); ++s) {
      const auto& sample = tile.samples[s];
      if (s > 0) out += ',';
      std::uint32_t step = tables.step(sample.step);
      put_array(out, step, static_cast<std::uint32_t>(sample.start_cycle - base),
                static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle));
    }
    out += "]}";
  }
  out += ']';
}

// The object's keys in ascending byte order; the tiles are encoded first
// because they define every id, then moved behind the tables.
std::string profile_json(const dad_package::ProfileReport& report) {
  ProfileTables tables;
  std::string tiles;
  write_tiles(tiles, report, tables);
  std::uint64_t sample_count = 0;
  for (const auto& tile : report.tiles) sample_count += tile.samples.size();

  std::string out = "{\"clockHz\":";
  put(out, report.clock_hz);
  out += ",\"metadata\":[";
  std::string set_ranges;
  // Length of "metadata" so far: two ids per entry.
  std::uint64_t flattened = 0;
  for (const auto& set : tables.sets) {
    set_ranges += set_ranges.empty() ? "" : ",";
    put_array(set_ranges, flattened, set.size());
    for (auto [name, value] : set) {
      out += flattened > 0 ? "," : "";
      put(out, name);
      out += ',';
      put(out, value);
      flattened += 2;
    }
  }
  out += "],\"metadataSets\":[" + set_ranges + "],\"sampleCount\":";
  put(out, sample_count);
  out += ",\"steps\":[";
  for (std::size_t i = 0; i < tables.steps.size(); ++i) {
    const StepKey& key = tables.steps[i];
    out += i > 0 ? "," : "";
    put_array(out, key.phase, key.epoch, key.operation, key.kernel, key.metadata, key.kind);
  }
  out += "],\"strings\":[";
  for (std::size_t i = 0; i < tables.texts.size(); ++i) {
    out += i > 0 ? "," : "";
    out += dad_common::json::dump(nlohmann::json(tables.texts[i]), false);
  }
  out += "],\"tileCount\":";
  put(out, report.tiles.size());
  out += ',';
  out += tiles;
  out += '}';
  return out;
}

// Appends `json` with "<", ">" and "&" written as \u escapes.
void append_embeddable(std::string& page, std::string_view json) {
  for (char c : json) {
    switch (c) {
      case '<': page += "\\u003c"; break;
      case '>': page += "\\u003e"; break;
      case '&': page += "\\u0026"; break;
      default: page += c;
    }
  }
}

}  // namespace

std::uint32_t intern_string(std::vector<std::string>& values, TextIndex& indices, std::string_view value) {
  if (auto it = indices.find(value); it != indices.end()) return it->second;
  auto id = static_cast<std::uint32_t>(values.size());
  values.emplace_back(value);
  indices.emplace(values.back(), id);
  return id;
}

std::string_view profile_page_template() {
  return {reinterpret_cast<const char*>(kPageBytes), sizeof kPageBytes};
}

std::expected<std::string, Error> render_profile_html(const dad_package::ProfileReport& report) {
  std::string json = profile_json(report);
  std::string_view page_template = profile_page_template();
  std::size_t at = page_template.find(kProfilePlaceholder);
  assert(at != std::string_view::npos && "the page template holds its placeholder");
  std::string page;
  page.reserve(page_template.size() + json.size() + json.size() / 16);
  page += page_template.substr(0, at);
  append_embeddable(page, json);
  page += page_template.substr(at + kProfilePlaceholder.size());
  return page;
}

}  // namespace tessel
