// Reachability starts from the global definitions of all objects, so a
// duplicate non-local name fails the link even when nothing reaches either
// definition. A weak definition never yields to a global one.
#include "reachability.hpp"

#include <unordered_map>
#include <utility>

#include "symbol_rules.hpp"

namespace dad_elf {

namespace {

using SectionRef = std::pair<std::size_t, std::size_t>;

// Keys are views into the objects' string tables, which outlive the map.
using Definitions = std::unordered_map<std::string_view, SectionRef>;

std::expected<Definitions, ElfError> global_definitions(
    const std::vector<ElfObject>& objects) {
  std::size_t symbols = 0;
  for (const ElfObject& object : objects) symbols += object.symbol_count();
  Definitions definitions;
  definitions.reserve(symbols);
  for (std::size_t o = 0; o < objects.size(); ++o) {
    const ElfObject& object = objects[o];
    for (std::size_t index = 1; index < object.symbol_count(); ++index) {
      const Symbol symbol = *object.symbol(index);
      if (symbol.binding == binding_local || symbol.place != SymbolPlace::Section) continue;
      auto name = object.symbol_name(symbol);
      if (!name || !is_definition(symbol, *name)) continue;
      if (!definitions.emplace(*name, SectionRef{o, symbol.section}).second) {
        return std::unexpected(ElfError::link("duplicate symbol " + std::string(*name)));
      }
    }
  }
  return definitions;
}

}  // namespace

ReachableSet::ReachableSet(const std::vector<ElfObject>& objects) {
  marks_.reserve(objects.size());
  for (const ElfObject& object : objects) marks_.emplace_back(object.section_count(), false);
}

bool ReachableSet::insert(std::size_t object_index, std::size_t section_index) {
  auto& marks = marks_[object_index];
  if (section_index >= marks.size() || marks[section_index]) return false;
  marks[section_index] = true;
  ++size_;
  return true;
}

std::expected<ReachableSet, ElfError> reachable_sections(const std::vector<ElfObject>& objects,
                                                         const std::vector<std::string>& root_symbols) {
  auto definitions = global_definitions(objects);
  if (!definitions) return std::unexpected(definitions.error());

  std::vector<SectionRef> work;
  for (const std::string& root : root_symbols) {
    auto found = definitions->find(root);
    if (found == definitions->end()) return std::unexpected(ElfError::link("missing retained symbol " + root));
    work.push_back(found->second);
  }

  ReachableSet reachable(objects);
  while (!work.empty()) {
    const auto [o, s] = work.back();
    work.pop_back();
    const ElfObject& object = objects[o];
    // A section index beyond the headers cannot be read.
    if (auto section = object.section(s); !section) return std::unexpected(ElfError::object(section.error().message));
    if (!reachable.insert(o, s)) continue;
    for (const Relocation& relocation : object.relocations(s)) {
      if (relocation.symbol == 0) continue;
      auto symbol = object.symbol(relocation.symbol);
      if (!symbol) return std::unexpected(ElfError::object(symbol.error().message));
      if (symbol->place == SymbolPlace::Section) {
        work.emplace_back(o, symbol->section);
        continue;
      }
      auto name = object.symbol_name(*symbol);
      if (!name) return std::unexpected(ElfError::object(name.error().message));
      if (auto found = definitions->find(*name); found != definitions->end()) work.push_back(found->second);
    }
  }
  return reachable;
}

}  // namespace dad_elf
