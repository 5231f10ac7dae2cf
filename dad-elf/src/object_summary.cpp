// The summary looks at headers, names and relocation types only; section
// contents are never read, so a section whose data is broken does not stop
// it. The byte-level header checks come before the ELF reader so that the
// common mistakes (wrong class, byte order or machine) get fixed messages.
#include "dad_elf/object_summary.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "dad_common/little_endian.hpp"
#include "dad_common/result.hpp"
#include "elf_object.hpp"
#include "symbol_rules.hpp"

namespace dad_elf {

namespace {

// The machine number that check_header accepts; inspect_object names the architecture directly
// because no other machine gets past that check.
constexpr std::uint16_t machine_videreva = 0xF8;

// A short file, bad magic, a 64-bit class and big-endian data all share one message. The length
// check of 20 bytes covers the two-byte machine field at offset 18, which is why its load is
// dereferenced unchecked.
[[nodiscard]] std::expected<void, ElfError> check_header(std::span<const std::uint8_t> bytes) {
  const auto not_elf32 = [] { return std::unexpected(ElfError::link("kernel object is not little-endian ELF32")); };
  if (bytes.size() < 20) return not_elf32();
  if (bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F') return not_elf32();
  // Byte 4 is the ELF class, where 1 means 32-bit, and byte 5 is the data encoding, where 1 means
  // little-endian.
  if (bytes[4] != 1 || bytes[5] != 1) return not_elf32();
  const std::uint16_t machine = *dad_common::load_le<std::uint16_t>(bytes, 18);
  if (machine != machine_videreva) {
    return std::unexpected(ElfError::link(fmt::format("ELF machine 0x{:x} is not Videreva", machine)));
  }
  return {};
}

// The walk starts at 1 because entry 0 is the null symbol. An unreadable name becomes empty and is
// skipped, like file symbols. Section index 0 marks a symbol as undefined. Both lists are sorted
// so the output does not follow symbol-table order, and duplicates are kept.
void collect_symbols(const ElfObject& object, ObjectSummary& summary) {
  for (std::size_t index = 1; index < object.symbol_count(); ++index) {
    const Symbol symbol = object.symbol_at(index);
    const std::string_view name = object.symbol_name(symbol).value_or("");
    if (name.empty() || symbol.type == symbol_type_file) continue;
    if (symbol.shndx == 0) {
      summary.undefined_symbols.emplace_back(name);
    } else if (is_definition(symbol, name)) {
      summary.defined_symbols.emplace_back(name);
    }
  }
  std::sort(summary.defined_symbols.begin(), summary.defined_symbols.end());
  std::sort(summary.undefined_symbols.begin(), summary.undefined_symbols.end());
}

// Every section's relocation types go into one list, which is then sorted and deduplicated. For
// example, types 4, 2, 4 become 2, 4.
void collect_relocation_types(const ElfObject& object, ObjectSummary& summary) {
  for (std::size_t index = 1; index < object.section_count(); ++index) {
    for (const Relocation relocation : object.relocations(index)) summary.relocation_types.push_back(relocation.type);
  }
  auto& types = summary.relocation_types;
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
}

}  // namespace

// The byte checks run before ElfObject::parse so their fixed messages take precedence. Sections
// whose names cannot be read are dropped, and sections keep header order.
std::expected<ObjectSummary, ElfError> inspect_object(std::span<const std::uint8_t> bytes) {
  DAD_TRY(check_header(bytes));
  DAD_TRY_ASSIGN(const ElfObject object, ElfObject::parse(bytes));

  ObjectSummary summary;
  summary.architecture = "Videreva";
  collect_symbols(object, summary);
  collect_relocation_types(object, summary);
  for (std::size_t index = 1; index < object.section_count(); ++index) {
    if (auto name = object.section_name(object.section_at(index))) summary.sections.emplace_back(*name);
  }
  return summary;
}

nlohmann::ordered_json to_json(const ObjectSummary& summary) {
  // ordered_json keeps keys in insertion order, so the fields come out in the order they are
  // assigned below.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["architecture"] = summary.architecture;
  json["sections"] = summary.sections;
  json["defined_symbols"] = summary.defined_symbols;
  json["undefined_symbols"] = summary.undefined_symbols;
  json["relocation_types"] = summary.relocation_types;
  return json;
}

}  // namespace dad_elf
