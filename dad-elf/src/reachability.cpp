// Reachability starts from the global definitions of all objects, so a
// duplicate non-local name fails the link even when nothing reaches either
// definition. A weak definition never yields to a global one.
//
// The relocation graph is first flattened into one compact edge list per
// section, in a pass that walks each object once from front to back; the
// search then touches only that list. Walking the objects' own symbol and
// relocation tables in search order jumps between thousands of objects and
// made large links slower per object than small ones. A relocation that
// cannot be read becomes an error edge, reported only if its section is
// reached, at the point where the search meets it.
#include "reachability.hpp"

#include <cstdint>
#include <utility>

#include "dad_common/result.hpp"
#include "symbol_rules.hpp"

namespace dad_elf {

namespace {

// Object numbers fit 32 bits: four billion objects could not be held in
// memory to begin with. Section and symbol indices are ELF32 words.
constexpr std::uint32_t no_object = UINT32_MAX;

struct SectionRef {
  std::uint32_t object = no_object;  // no_object: no definition
  std::uint32_t section = 0;
};

// A relocation's target section, or (object no_object) the index of a
// symbol of the section's own object that could not be read.
struct Edge {
  std::uint32_t object;
  std::uint32_t index;
};

struct Graph {
  std::vector<std::size_t> first_edge;  // by section number; one more entry at the end
  std::vector<Edge> edges;
};

// The section of each name's non-local definition, by name number.
[[nodiscard]] std::expected<std::vector<SectionRef>, ElfError> global_definitions(const std::vector<ElfObject>& objects,
                                                                                  const SymbolNames& names) {
  std::vector<SectionRef> definitions(names.size());
  for (std::size_t o = 0; o < objects.size(); ++o) {
    const ElfObject& object = objects[o];
    for (std::size_t index = 1; index < object.symbol_count(); ++index) {
      const Symbol symbol = object.symbol_at(index);
      if (symbol.binding == binding_local || symbol.place != SymbolPlace::Section) continue;
      const std::uint32_t id = names.id(o, index);
      if (id == SymbolNames::unreadable || !is_definition(symbol, names.name(id))) continue;
      if (definitions[id].object != no_object) {
        return std::unexpected(ElfError::link("duplicate symbol " + std::string(names.name(id))));
      }
      definitions[id] = SectionRef{static_cast<std::uint32_t>(o), symbol.section};
    }
  }
  return definitions;
}

// The edges of one section, in relocation order; the first unreadable
// relocation ends them, as it would end the search there.
void add_edges(const ElfObject& object, std::size_t o, const RelocationList& relocations, const SymbolNames& names,
               const std::vector<SectionRef>& definitions, std::vector<Edge>& edges) {
  for (const Relocation relocation : relocations) {
    if (relocation.symbol == 0) continue;
    if (relocation.symbol >= object.symbol_count()) return edges.push_back({no_object, relocation.symbol});
    const Symbol symbol = object.symbol_at(relocation.symbol);
    if (symbol.place == SymbolPlace::Section) {
      edges.push_back({static_cast<std::uint32_t>(o), symbol.section});
      continue;
    }
    const std::uint32_t id = names.id(o, relocation.symbol);
    if (id == SymbolNames::unreadable) return edges.push_back({no_object, relocation.symbol});
    // An undefined name nobody defines is left for the linker to report.
    if (definitions[id].object != no_object) edges.push_back({definitions[id].object, definitions[id].section});
  }
}

// The edges of every section of one object, walking its relocation tables
// alongside the sections.
void add_object_edges(const ElfObject& object, std::size_t o, const SymbolNames& names,
                      const std::vector<SectionRef>& definitions, Graph& graph) {
  const std::span<const RelocationTable> tables = object.relocation_tables();
  auto table = tables.begin();
  for (std::size_t s = 0; s < object.section_count(); ++s) {
    graph.first_edge.push_back(graph.edges.size());
    const auto first = table;
    while (table != tables.end() && table->target == s) ++table;
    if (first != table) add_edges(object, o, RelocationList({first, table}), names, definitions, graph.edges);
  }
}

ElfError edge_error(const ElfObject& object, const Edge& edge) {
  auto symbol = object.symbol(edge.index);
  if (!symbol) return symbol.error();
  return object.symbol_name(*symbol).error();
}

}  // namespace

ReachableSet::ReachableSet(const std::vector<ElfObject>& objects) {
  std::size_t total = 0;
  for (const ElfObject& object : objects) {
    starts_.push_back(total);
    counts_.push_back(object.section_count());
    total += object.section_count();
  }
  marks_.assign(total, false);
}

std::expected<ReachableSet, ElfError> reachable_sections(const std::vector<ElfObject>& objects,
                                                         const SymbolNames& names,
                                                         const std::vector<std::string>& root_symbols) {
  DAD_TRY_ASSIGN(const std::vector<SectionRef> definitions, global_definitions(objects, names));

  std::vector<std::pair<std::size_t, std::size_t>> work;
  for (const std::string& root : root_symbols) {
    const auto id = names.find(root);
    if (!id || definitions[*id].object == no_object) {
      return std::unexpected(ElfError::link("missing retained symbol " + root));
    }
    work.emplace_back(definitions[*id].object, definitions[*id].section);
  }

  ReachableSet reachable(objects);
  Graph graph;
  graph.first_edge.reserve(reachable.marks_.size() + 1);
  // A relocation makes one edge at most.
  std::size_t relocations = 0;
  for (const ElfObject& object : objects) {
    for (const RelocationTable& table : object.relocation_tables()) relocations += table.count;
  }
  graph.edges.reserve(relocations);
  for (std::size_t o = 0; o < objects.size(); ++o) add_object_edges(objects[o], o, names, definitions, graph);
  graph.first_edge.push_back(graph.edges.size());

  while (!work.empty()) {
    const auto [o, s] = work.back();
    work.pop_back();
    // A section index beyond the headers cannot be read.
    if (s >= objects[o].section_count()) return std::unexpected(objects[o].section(s).error());
    const std::size_t number = reachable.starts_[o] + s;
    if (reachable.marks_[number]) continue;
    reachable.marks_[number] = true;
    ++reachable.size_;
    for (std::size_t e = graph.first_edge[number]; e < graph.first_edge[number + 1]; ++e) {
      const Edge& edge = graph.edges[e];
      if (edge.object == no_object) return std::unexpected(edge_error(objects[o], edge));
      work.emplace_back(edge.object, edge.index);
    }
  }
  return reachable;
}

}  // namespace dad_elf
