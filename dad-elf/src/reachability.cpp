// Reachability starts from the global definitions of all objects, so a
// duplicate non-local name fails the link even when nothing reaches either
// definition. A weak definition never yields to a global one.
//
// Which sections are reachable does not depend on the order of the search,
// but which error it meets first does: the search takes the section put on
// its work list last, and reports the first unreadable relocation or section
// it meets. So the set is found in the order that is cheapest, by section
// number, which walks the objects front to back (work-list order jumps
// between thousands of objects); only when that walk meets something
// unreadable is the search run again in its own order, to report the error
// that order meets first.
#include "reachability.hpp"

#include <cstdint>

#include "dad_common/huge_pages.hpp"
#include "dad_common/result.hpp"
#include "symbol_rules.hpp"

namespace dad_elf {

using dad_common::Table;

namespace {

// Object numbers fit 32 bits: four billion objects could not be held in
// memory to begin with. Section and symbol indices are ELF32 words.
constexpr std::uint32_t no_object = UINT32_MAX;

struct SectionRef {
  std::uint32_t object = no_object;  // no_object: no definition
  std::uint32_t section = 0;
};

// The section of each name's non-local definition, by name number.
[[nodiscard]] std::expected<Table<SectionRef>, ElfError> global_definitions(const std::vector<ElfObject>& objects,
                                                                            const SymbolNames& names) {
  Table<SectionRef> definitions(names.size());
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

// What the search needs to follow relocations.
struct Graph {
  const std::vector<ElfObject>& objects;
  const SymbolNames& names;
  const Table<SectionRef>& definitions;
};

// Where one relocation of object `o` leads.
struct Step {
  enum class Kind : std::uint8_t { Section, Nowhere, Unreadable };
  Kind kind;
  SectionRef section;
};

Step follow(const Graph& graph, std::size_t o, const Relocation& relocation) {
  const ElfObject& object = graph.objects[o];
  if (relocation.symbol == 0) return {Step::Kind::Nowhere, {}};
  if (relocation.symbol >= object.symbol_count()) return {Step::Kind::Unreadable, {}};
  const Symbol symbol = object.symbol_at(relocation.symbol);
  if (symbol.place == SymbolPlace::Section) {
    return {Step::Kind::Section, {static_cast<std::uint32_t>(o), symbol.section}};
  }
  const std::uint32_t id = graph.names.id(o, relocation.symbol);
  if (id == SymbolNames::unreadable) return {Step::Kind::Unreadable, {}};
  // An undefined name nobody defines is left for the linker to report.
  if (graph.definitions[id].object == no_object) return {Step::Kind::Nowhere, {}};
  return {Step::Kind::Section, graph.definitions[id]};
}

// An unreadable relocation's error: its symbol index is out of range, or
// its symbol's name cannot be read.
ElfError unreadable(const ElfObject& object, const Relocation& relocation) {
  if (relocation.symbol >= object.symbol_count()) return ElfObject::symbol_index_error(relocation.symbol);
  return ElfObject::symbol_name_error(relocation.symbol);
}

// The search in its own order, reporting the first error it meets. A
// section already reached when a relocation to it is met would be passed
// over when taken from the work list, so it is not put there.
[[nodiscard]] std::expected<void, ElfError> search(const Graph& graph, const std::vector<SectionRef>& roots,
                                                   ReachableSet& reachable) {
  std::vector<SectionRef> work(roots);
  while (!work.empty()) {
    const SectionRef next = work.back();
    work.pop_back();
    const ElfObject& object = graph.objects[next.object];
    // A section index beyond the headers cannot be read.
    if (next.section >= object.section_count()) return std::unexpected(ElfObject::section_index_error(next.section));
    if (!reachable.add(next.object, next.section)) continue;
    for (const Relocation relocation : object.relocations(next.section)) {
      const Step step = follow(graph, next.object, relocation);
      if (step.kind == Step::Kind::Unreadable) return std::unexpected(unreadable(object, relocation));
      if (step.kind == Step::Kind::Section && !reachable.contains(step.section.object, step.section.section)) {
        work.push_back(step.section);
      }
    }
  }
  return {};
}

// The same set, found by section number: a section met ahead of the sweep
// waits for it, one met behind it is taken at once. False, with the set
// incomplete, when anything unreadable is met.
[[nodiscard]] bool sweep(const Graph& graph, const std::vector<SectionRef>& roots, ReachableSet& reachable) {
  const SectionNumbering& sections = reachable.sections();
  std::vector<bool> pending(sections.total());
  std::vector<SectionRef> behind;
  std::size_t position = 0;
  const auto reach = [&](const SectionRef& target) {
    if (!sections.has(target.object, target.section)) return false;
    const std::size_t number = sections.number(target.object, target.section);
    if (pending[number]) return true;
    pending[number] = true;
    if (number < position) behind.push_back(target);
    return true;
  };
  const auto visit = [&](const SectionRef& at) {
    reachable.add(at.object, at.section);
    for (const Relocation relocation : graph.objects[at.object].relocations(at.section)) {
      const Step step = follow(graph, at.object, relocation);
      if (step.kind == Step::Kind::Unreadable) return false;
      if (step.kind == Step::Kind::Section && !reach(step.section)) return false;
    }
    return true;
  };
  for (const SectionRef& root : roots) {
    if (!reach(root)) return false;
  }
  for (std::uint32_t o = 0; o < graph.objects.size(); ++o) {
    prefetch_ahead(graph.objects, o, 1, {.symbols = true, .relocations = true});
    for (std::uint32_t s = 0; s < graph.objects[o].section_count(); ++s) {
      position = sections.number(o, s);
      if (!pending[position]) continue;
      if (!visit({o, s})) return false;
      while (!behind.empty()) {
        const SectionRef next = behind.back();
        behind.pop_back();
        if (!visit(next)) return false;
      }
    }
  }
  return true;
}

SectionNumbering number_sections(const std::vector<ElfObject>& objects) {
  std::vector<std::size_t> counts;
  counts.reserve(objects.size());
  for (const ElfObject& object : objects) counts.push_back(object.section_count());
  return SectionNumbering(counts);
}

}  // namespace

ReachableSet::ReachableSet(const std::vector<ElfObject>& objects)
    : sections_(number_sections(objects)), marks_(sections_.total(), false) {}

bool ReachableSet::add(std::size_t object_index, std::size_t section_index) {
  auto mark = marks_[sections_.number(object_index, section_index)];
  if (mark) return false;
  mark = true;
  ++size_;
  return true;
}

std::expected<ReachableSet, ElfError> reachable_sections(const std::vector<ElfObject>& objects,
                                                         const SymbolNames& names,
                                                         const std::vector<std::string>& root_symbols) {
  DAD_TRY_ASSIGN(const Table<SectionRef> definitions, global_definitions(objects, names));
  std::vector<SectionRef> roots;
  for (const std::string& root : root_symbols) {
    const auto id = names.find(root);
    if (!id || definitions[*id].object == no_object) {
      return std::unexpected(ElfError::link("missing retained symbol " + root));
    }
    roots.push_back(definitions[*id]);
  }

  const Graph graph{objects, names, definitions};
  ReachableSet reachable(objects);
  if (sweep(graph, roots, reachable)) return reachable;
  reachable = ReachableSet(objects);
  DAD_TRY(search(graph, roots, reachable));
  return reachable;
}

}  // namespace dad_elf
