// The link runs in fixed steps: parse, reach, place, check the contents,
// resolve, then copy and patch. Sections are placed in object order and
// header order with no grouping by kind, each aligned on its absolute
// address. Relocations against defined symbols resolve from their own object
// and section, never through the symbol table, so externals change only
// undefined references, the table and the entry address.
//
// A large link has thousands of objects, and each step is a pass over all of
// them; what a pass costs is mostly waiting for memory. So the passes that
// read most ask for the next object's tables while they work on one, a
// section's contents are checked as it is placed, a section is patched right
// after it is copied, and every failure is still reported in the order of
// the steps.
#include "dad_elf/linker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <memory_resource>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "dad_common/huge_pages.hpp"
#include "dad_common/little_endian.hpp"
#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"
#include "dad_common/text.hpp"
#include "dad_elf/relocations.hpp"
#include "elf_object.hpp"
#include "link_layout.hpp"
#include "reachability.hpp"
#include "symbol_names.hpp"
#include "symbol_rules.hpp"

namespace dad_elf {

namespace log = dad_common::log;
using dad_common::reserve_huge;
using dad_common::Table;

namespace {

constexpr std::uint32_t section_type_progbits = 1;
constexpr std::uint32_t flag_alloc = 0x2;
constexpr std::uint32_t flag_execinstr = 0x4;
constexpr std::uint32_t flag_tls = 0x400;
constexpr std::uint16_t section_index_abs = 0xFFF1;

bool is_loaded(const SectionHeader& section) {
  return section.type == section_type_progbits && (section.flags & flag_alloc) != 0 &&
         !((section.flags & flag_tls) != 0 && (section.flags & flag_execinstr) == 0);
}

bool is_zero_fill(const SectionHeader& section) {
  return section.type == section_type_nobits && (section.flags & flag_tls) == 0;
}

std::string hex_address(std::uint64_t value) { return fmt::format("0x{:x}", value); }

[[nodiscard]] std::expected<std::vector<ElfObject>, ElfError> parse_all(
    std::span<const ObjectBytes> files, std::pmr::memory_resource* memory) {
  std::vector<ElfObject> objects;
  objects.reserve(files.size());
  for (const ObjectBytes& file : files) {
    DAD_TRY_ASSIGN(ElfObject object, ElfObject::parse(file, memory));
    objects.push_back(std::move(object));
  }
  return objects;
}

// Where each placed section's contents come from, by placement number: a
// view of the file, a decompressed copy, or nowhere (null: zero-fill).
struct Contents {
  Table<const std::uint8_t*> sources;
  // The decompressed copies. A vector's move keeps its buffer, so a copy's
  // bytes stay where they are as the list grows.
  std::vector<std::vector<std::uint8_t>> inflated;
};

// Every placed section's contents are read and checked before the image is
// allocated, so a damaged header claiming a huge section fails without
// first allocating an image of that size. Only decompressed contents are
// held meanwhile, each of a placed (hence file-bounded) size: a compressed
// section whose header promises another size cannot fit its place and is
// refused before it is inflated, so a few bytes of stream cannot expand
// into gigabytes. The rest is copied straight from the files later.
[[nodiscard]] std::expected<const std::uint8_t*, ElfError> contents_of(const ElfObject& object,
                                                                       const SectionHeader& section,
                                                                       Contents& contents) {
  if (is_zero_fill(section)) return nullptr;
  // Most sections lie in the file as they are; the rest are compressed, or
  // damaged.
  if (auto stored = object.stored_bytes(section)) return stored->data();
  if (auto promised = object.recorded_size(section); promised && *promised != section.size) {
    return std::unexpected(ElfError::link("section data size mismatch"));
  }
  DAD_TRY_ASSIGN(SectionData data, object.section_bytes(section));
  if (data.bytes.size() != section.size) return std::unexpected(ElfError::link("section data size mismatch"));
  return contents.inflated.emplace_back(std::move(data.owned)).data();
}

// The placed sections, where their contents come from and the image size.
struct Layout {
  Placements placements;
  Contents contents;
  std::size_t image_size = 0;
};

// Sections are placed and their contents checked in one walk, which reads
// each header once. Every placement failure is still reported before any
// contents failure, as if all sections were placed first: the first
// contents failure only stops the checking, and is reported once every
// section has been placed.
[[nodiscard]] std::expected<Layout, ElfError> place_sections(const std::vector<ElfObject>& objects,
                                                             const ReachableSet& reachable,
                                                             std::uint32_t image_base) {
  Layout layout{Placements(reachable.sections(), image_base), {}, 0};
  layout.placements.reserve(reachable.size());
  layout.contents.sources.reserve(reachable.size());
  std::optional<ElfError> contents_failure;
  std::size_t& image_size = layout.image_size;
  for (std::size_t o = 0; o < objects.size(); ++o) {
    for (std::size_t s = 1; s < objects[o].section_count(); ++s) {
      if (!reachable.contains(o, s)) continue;
      const SectionHeader section = objects[o].section_at(s);
      if (!is_loaded(section) && !is_zero_fill(section)) continue;
      if (section.size == 0) continue;
      const std::size_t alignment = section.addralign == 0 ? 1 : section.addralign;
      DAD_TRY_ASSIGN(const std::size_t offset, align_image_offset(image_base, image_size, alignment));
      const std::uint64_t address = std::uint64_t{image_base} + offset;
      if (address > UINT32_MAX) return std::unexpected(ElfError::link("image address overflow"));
      // address = image_base + offset fits 32 bits, so offset does too.
      layout.placements.add(PlacedSection{static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(s),
                                          static_cast<std::uint32_t>(offset), section.size});
      if (__builtin_add_overflow(offset, std::size_t{section.size}, &image_size)) {
        return std::unexpected(ElfError::link("image size overflow"));
      }
      // One source per placement, a failure's too: the copy reads them side
      // by side.
      const std::uint8_t* source = nullptr;
      if (!contents_failure) {
        auto checked = contents_of(objects[o], section, layout.contents);
        if (checked) {
          source = *checked;
        } else {
          contents_failure = std::move(checked).error();
        }
      }
      layout.contents.sources.push_back(source);
    }
  }
  if (contents_failure) return std::unexpected(std::move(*contents_failure));
  return layout;
}

// Memory for the whole image, still empty: it is written once, front to
// back, as the sections are copied (ContentCopier).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ElfError> reserved_image(std::size_t size) {
  std::vector<std::uint8_t> image;
  try {
    reserve_huge(image, size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ElfError::link(fmt::format("cannot allocate an image of {} bytes", size)));
  }
  return image;
}

// What the sort moves for each definition: the name's first eight bytes
// packed big-endian, which order the definitions as the names do unless
// they tie, and where the definition's record lies. Names hold no NUL, so
// the zero padding of a short name orders it before every longer name it
// begins; only names of eight bytes or more can tie. The records stay where
// they are, and each pass of the sort moves sixteen bytes per definition.
struct SortKey {
  std::uint64_t prefix;
  std::uint32_t record;
};

std::uint64_t name_prefix(std::string_view name) {
  return std::byteswap(dad_common::load_le_up_to_8({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}));
}

// The definitions, their names copied in the order they were met (reading
// each object's names front to back, not every file's at random), sorted
// once they are all known; then the externals. Only the definitions are
// sorted, so only they get a key.
struct Definitions {
  std::string names;
  std::vector<SymbolTable::Record> records;  // in the order met
  Table<SortKey> keys;

  void add(std::string_view name, std::uint32_t value) { keys.push_back({name_prefix(name), add_record(name, value)}); }
  // The number of the new record.
  std::uint32_t add_record(std::string_view name, std::uint32_t value) {
    records.push_back({names.size(), static_cast<std::uint32_t>(name.size()), value});
    names.append(name);
    return static_cast<std::uint32_t>(records.size() - 1);
  }
  const SymbolTable::Record& record(const SortKey& key) const { return records[key.record]; }
  std::string_view name(const SymbolTable::Record& record) const {
    return std::string_view(names).substr(record.name_start, record.name_length);
  }
};

// A least-significant-digit radix sort on the prefixes, a byte at a time,
// skipping the bytes all keys share. Every key is of a different name, and
// names are numbered in 32 bits, so positions fit a word.
void sort_by_prefix(Table<SortKey>& keys) {
  constexpr std::size_t buckets = 256;
  constexpr int digits = 8;
  const auto bucket = [](const SortKey& key, int digit) { return (key.prefix >> (8 * digit)) & (buckets - 1); };
  std::vector<std::uint32_t> counts(buckets * digits);
  for (const SortKey& key : keys) {
    for (int digit = 0; digit < digits; ++digit) ++counts[digit * buckets + bucket(key, digit)];
  }
  Table<SortKey> sorted(keys.size());
  for (int digit = 0; digit < digits; ++digit) {
    const std::span starts(counts.data() + digit * buckets, buckets);
    if (std::ranges::find(starts, keys.size()) != starts.end()) continue;
    std::uint32_t position = 0;
    for (std::uint32_t& start : starts) position += std::exchange(start, position);
    for (const SortKey& key : keys) sorted[starts[bucket(key, digit)]++] = key;
    keys.swap(sorted);
  }
}

// The keys sorted by prefix, then each run of tied prefixes by the whole
// names. A large link has hundreds of thousands of names, and a comparison
// sort of them spends most of its time on mispredicted branches; the radix
// sort compares nothing.
void sort_by_name(Definitions& definitions) {
  Table<SortKey>& keys = definitions.keys;
  sort_by_prefix(keys);
  const auto by_name = [&definitions](const SortKey& a, const SortKey& b) {
    return definitions.name(definitions.record(a)) < definitions.name(definitions.record(b));
  };
  for (auto run = keys.begin(); run != keys.end();) {
    const auto end = std::find_if(run, keys.end(), [&](const SortKey& key) { return key.prefix != run->prefix; });
    if (end - run > 1) std::sort(run, end, by_name);
    run = end;
  }
}

// The ordered table and, for relocations against undefined names, the
// address of every name by its number.
struct Resolution {
  SymbolTable table;
  Table<std::optional<std::uint32_t>> by_name;
};

// The records in name order: the sorted definitions and the externals,
// whose records follow the definitions' in name order; an external
// replaces a definition of its name. Nothing is added while names are
// compared, so the views of them stay valid.
std::vector<std::uint32_t> merged_order(const Definitions& definitions,
                                        const std::map<std::string, std::uint32_t>& externals,
                                        std::uint32_t first_external) {
  std::vector<std::uint32_t> order;
  reserve_huge(order, definitions.keys.size() + externals.size());
  const Table<SortKey>& keys = definitions.keys;
  auto external = externals.begin();
  std::uint32_t external_record = first_external;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (external != externals.end()) {
      const std::string_view name = definitions.name(definitions.record(keys[k]));
      for (; external != externals.end() && external->first < name; ++external) order.push_back(external_record++);
      if (external != externals.end() && external->first == name) continue;
    }
    order.push_back(keys[k].record);
  }
  for (; external != externals.end(); ++external) order.push_back(external_record++);
  return order;
}

// The table of the sorted definitions and the externals.
SymbolTable merge_table(Definitions definitions, const std::map<std::string, std::uint32_t>& externals) {
  const auto first_external = static_cast<std::uint32_t>(definitions.records.size());
  for (const auto& [name, address] : externals) definitions.add_record(name, address);
  std::vector<std::uint32_t> order = merged_order(definitions, externals, first_external);
  return SymbolTable(std::move(definitions.names), std::move(definitions.records), std::move(order));
}

// Duplicates are caught by name number, in the order the definitions are
// met; the ordered table is then built from the sorted keys in one pass.
// Externals are given last, so they replace the addresses of the names
// they give.
[[nodiscard]] std::expected<Resolution, ElfError> resolve_symbols(
    const std::vector<ElfObject>& objects, const SymbolNames& names, const Placements& placements,
    const std::map<std::string, std::uint32_t>& externals) {
  Table<std::optional<std::uint32_t>> by_name(names.size());
  Definitions definitions;
  // Room for every name once (each is defined once at most, or the link
  // fails) and the externals. Only a guess for the name bytes: a string
  // table may keep a name inside a longer one that it ends ("bar" in
  // "foo_bar"), so the names can add up to more than the tables hold.
  std::size_t name_bytes = 0;
  for (const ElfObject& object : objects) name_bytes += object.symbol_name_bytes();
  for (const auto& external : externals) name_bytes += external.first.size();
  reserve_huge(definitions.records, names.size() + externals.size());
  definitions.keys.reserve(names.size());
  definitions.names.reserve(name_bytes);
  for (std::size_t o = 0; o < objects.size(); ++o) {
    const ElfObject& object = objects[o];
    for (std::size_t index = 1; index < object.symbol_count(); ++index) {
      // Every test but the last two only passes a symbol over, so the cheap
      // ones come first and the name is read only for what is left.
      const Symbol symbol = object.symbol_at(index);
      const bool absolute = symbol.shndx == section_index_abs && symbol.type != symbol_type_file;
      std::uint64_t value = symbol.value;
      if (absolute) {
        if (symbol.binding == binding_local) continue;
      } else {
        if (symbol.place != SymbolPlace::Section) continue;
        const PlacedSection* placed = placements.lookup(o, symbol.section);
        if (placed == nullptr) continue;
        value += placements.address(*placed);
      }
      const std::uint32_t id = names.id(o, index);
      const std::string_view name = id == SymbolNames::unreadable ? std::string_view{} : names.name(id);
      if (!absolute && !is_definition(symbol, name)) continue;
      if (name.empty()) continue;
      if (value > UINT32_MAX) return std::unexpected(ElfError::link("symbol address overflow"));
      auto& slot = by_name[id];
      if (slot) return std::unexpected(ElfError::link("duplicate symbol " + std::string(name)));
      slot = static_cast<std::uint32_t>(value);
      definitions.add(name, *slot);
    }
  }
  sort_by_name(definitions);
  for (const auto& [name, address] : externals) {
    if (auto id = names.find(name)) by_name[*id] = address;
  }
  return Resolution{merge_table(std::move(definitions), externals), std::move(by_name)};
}

std::string debug_symbols(const SymbolTable& table) {
  std::string text = "{";
  for (const auto& [name, address] : table) {
    if (text.size() > 1) text += ", ";
    text += dad_common::debug_string(name);
    text += ": ";
    text += std::to_string(address);
  }
  return text + "}";
}

[[nodiscard]] std::expected<std::uint64_t, ElfError> relocation_target(const ElfObject& object, std::size_t o,
                                                                       const Relocation& relocation,
                                                                       const SymbolNames& names,
                                                                       const Resolution& resolution,
                                                                       const Placements& placements) {
  if (relocation.symbol == 0) return std::unexpected(ElfError::link("unsupported relocation target Absolute"));
  if (relocation.symbol >= object.symbol_count()) {
    return std::unexpected(ElfObject::symbol_index_error(relocation.symbol));
  }
  const Symbol symbol = object.symbol_at(relocation.symbol);
  switch (symbol.place) {
    case SymbolPlace::Undefined: {
      const std::uint32_t id = names.id(o, relocation.symbol);
      if (id == SymbolNames::unreadable) return std::unexpected(ElfObject::symbol_name_error(relocation.symbol));
      const auto& address = resolution.by_name[id];
      if (!address) return std::unexpected(ElfError::link("undefined symbol " + std::string(names.name(id))));
      return *address;
    }
    case SymbolPlace::Absolute:
      return symbol.value;
    case SymbolPlace::Section: {
      DAD_TRY_ASSIGN(const PlacedSection* placed, placements.find(o, symbol.section));
      return std::uint64_t{placements.address(*placed)} + symbol.value;
    }
    case SymbolPlace::Common:
    case SymbolPlace::None:
      break;
  }
  return std::unexpected(ElfError::link("relocation symbol has no section"));
}

// Copies placed sections' contents into the image, in placement order,
// growing it as it goes: the image always reaches where the first section
// not yet copied begins, gaps and zero-fill sections read as zeros, and
// once everything is copied it is whole.
class ContentCopier {
 public:
  ContentCopier(const Placements& placements, Contents contents, std::vector<std::uint8_t>& image)
      : placements_(placements.list()), contents_(std::move(contents)), image_(image) {}

  // Where the first section not yet copied begins.
  std::size_t copied_end() const {
    return copied_ < placements_.size() ? placements_[copied_].offset : std::numeric_limits<std::size_t>::max();
  }
  // Copies the contents of every section up to placement `last`.
  void copy_through(std::size_t last) {
    for (; copied_ <= last && copied_ < placements_.size(); ++copied_) {
      // The sources lie apart in thousands of files; asking for the ones a
      // few sections on hides the wait for memory.
      if (copied_ + prefetch_distance < placements_.size() && contents_.sources[copied_ + prefetch_distance]) {
        __builtin_prefetch(contents_.sources[copied_ + prefetch_distance]);
      }
      // The gap before the section reads as zeros, and its contents are
      // appended as they are.
      const PlacedSection& placed = placements_[copied_];
      image_.resize(placed.offset);
      if (const std::uint8_t* source = contents_.sources[copied_]) {
        image_.insert(image_.end(), source, source + placed.size);
      } else {
        image_.resize(std::size_t{placed.offset} + placed.size);
      }
    }
    if (copied_ < placements_.size()) image_.resize(placements_[copied_].offset);
  }

 private:
  static constexpr std::size_t prefetch_distance = 4;
  const Table<PlacedSection>& placements_;
  Contents contents_;
  std::size_t copied_ = 0;
  std::vector<std::uint8_t>& image_;
};

// Copies each placed section's contents into the image and patches its
// relocations at once, while its bytes are in the cache. The result is
// that of copying everything first and patching after, as a field may run
// past its section into contents placed later: before a field that could
// reach contents not yet copied is patched, all the rest is copied.
[[nodiscard]] std::expected<void, ElfError> fill_image(const std::vector<ElfObject>& objects,
                                                       const Placements& placements, Contents contents,
                                                       const SymbolNames& names, const Resolution& resolution,
                                                       std::uint32_t image_base, std::vector<std::uint8_t>& image) {
  constexpr std::size_t widest_field = 8;
  ContentCopier copier(placements, std::move(contents), image);
  const Table<PlacedSection>& list = placements.list();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const PlacedSection& placed = list[i];
    const ElfObject& object = objects[placed.object_index];
    // On reaching an object, the next one's relocations are asked for, and
    // the symbols of the one after: a core keeps only so many reads from
    // memory under way, and both tables of one object are more.
    if (i == 0 || list[i - 1].object_index != placed.object_index) {
      prefetch_ahead(objects, placed.object_index, 1, {.relocations = true});
      prefetch_ahead(objects, placed.object_index, 2, {.symbols = true});
    }
    copier.copy_through(i);
    for (const Relocation relocation : object.relocations(placed.section_index)) {
      DAD_TRY_ASSIGN(const std::uint64_t target,
                     relocation_target(object, placed.object_index, relocation, names, resolution, placements));
      std::int64_t value = 0;
      if (__builtin_add_overflow(static_cast<std::int64_t>(target), relocation.addend, &value)) {
        return std::unexpected(ElfError::link("relocation value overflow"));
      }
      if (value < 0) return std::unexpected(ElfError::link("negative relocation value"));
      std::size_t offset = 0;
      if (__builtin_add_overflow(placed.offset, std::size_t{relocation.offset}, &offset)) {
        return std::unexpected(ElfError::link("relocation offset overflow"));
      }
      if (offset >= copier.copied_end() || copier.copied_end() - offset < widest_field) {
        copier.copy_through(list.size() - 1);
      }
      DAD_TRY(apply_relocation(image, offset, relocation.type, static_cast<std::uint64_t>(value), image_base));
    }
  }
  return {};
}

}  // namespace

std::expected<LinkedImage, ElfError> link(const std::vector<std::vector<std::uint8_t>>& objects,
                                          const LinkOptions& options) {
  const std::vector<ObjectBytes> views(objects.begin(), objects.end());
  return link(views, options);
}

std::expected<LinkedImage, ElfError> link(std::span<const ObjectBytes> files, const LinkOptions& options) {
  log::info(log_target, "linking tile image",
            {{"objects", files.size()},
             {"base", log::display(hex_address(options.image_base))},
             {"entry", log::display(options.entry_symbol)}});
  // The objects keep their tables in the files; what they must copy is
  // little, comes from one arena and is released at once.
  dad_common::HugePageArena arena;
  DAD_TRY_ASSIGN(const std::vector<ElfObject> objects, parse_all(files, &arena));

  // Reach from the entry symbol first, then the retained symbols.
  std::vector<std::string> roots{options.entry_symbol};
  roots.insert(roots.end(), options.retained_symbols.begin(), options.retained_symbols.end());
  const SymbolNames names(objects);
  DAD_TRY_ASSIGN(const ReachableSet reachable, reachable_sections(objects, names, roots));
  log::debug_event(log_target, "retained reachable sections", {{"sections", reachable.size()}});

  DAD_TRY_ASSIGN(Layout layout, place_sections(objects, reachable, options.image_base));
  const Placements& placements = layout.placements;
  DAD_TRY_ASSIGN(std::vector<std::uint8_t> image, reserved_image(layout.image_size));

  DAD_TRY_ASSIGN(Resolution resolution, resolve_symbols(objects, names, placements, options.externals));
  SymbolTable& table = resolution.table;
  if (log::enabled(log::Level::Debug, log_target)) {
    log::debug_event(log_target, "resolved linked symbols", {{"symbols", log::debug(debug_symbols(table))}});
  }

  DAD_TRY(fill_image(objects, placements, std::move(layout.contents), names, resolution, options.image_base, image));
  auto entry = table.find(options.entry_symbol);
  if (entry == table.end()) return std::unexpected(ElfError::link("missing entry symbol " + options.entry_symbol));

  const std::uint32_t entry_address = (*entry).second;
  log::info(log_target, "tile image linked",
            {{"bytes", image.size()}, {"symbols", table.size()}, {"entry", log::display(hex_address(entry_address))}});
  return LinkedImage{options.image_base, entry_address, std::move(image), std::move(table)};
}

}  // namespace dad_elf
