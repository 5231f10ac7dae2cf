// Per-tile ELF images to an application. Only program headers matter here:
// segments below the secondary-loader address belong to the boot path and are
// left out, and so are headers without file bytes. Identical segment bytes on
// different tiles become one blob.
#include "elf_directory.hpp"

#include <fmt/format.h>
#include <gelf.h>
#include <libelf.h>

#include "dad_common/file_io.hpp"

namespace tessel {

namespace {

constexpr std::uint64_t secondary_loader_address = 0x4C010;
constexpr std::uint32_t segment_flags = 7;

Error elf_error(std::string_view what) { return Error::text(fmt::format("invalid ELF file: {}", what)); }
Error libelf_error() { return elf_error(elf_errmsg(-1)); }

// Owns the libelf descriptor over a file held in memory.
struct ElfHandle {
  Elf* elf;
  ~ElfHandle() {
    if (elf != nullptr) elf_end(elf);
  }
};

std::expected<LoadSegment, Error> load_segment(const GElf_Phdr& header, std::span<const std::uint8_t> file) {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(header.p_offset, header.p_filesz, &end) || end > file.size()) {
    return std::unexpected(elf_error("segment data lies outside the file"));
  }
  return LoadSegment{header.p_vaddr, header.p_memsz, file.subspan(header.p_offset, header.p_filesz)};
}

}  // namespace

std::expected<TileElf, Error> read_tile_elf(std::span<const std::uint8_t> file) {
  if (elf_version(EV_CURRENT) == EV_NONE) return std::unexpected(libelf_error());
  // libelf takes a mutable pointer but only reads an image opened this way.
  ElfHandle handle{elf_memory(const_cast<char*>(reinterpret_cast<const char*>(file.data())), file.size())};
  if (handle.elf == nullptr) return std::unexpected(libelf_error());
  if (elf_kind(handle.elf) != ELF_K_ELF) return std::unexpected(elf_error("not an ELF object"));
  GElf_Ehdr header;
  if (gelf_getehdr(handle.elf, &header) == nullptr) return std::unexpected(libelf_error());
  std::size_t count = 0;
  if (elf_getphdrnum(handle.elf, &count) != 0) return std::unexpected(libelf_error());
  TileElf tile{header.e_entry, {}};
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr program;
    if (gelf_getphdr(handle.elf, static_cast<int>(i), &program) == nullptr) return std::unexpected(libelf_error());
    if (program.p_type != PT_LOAD) continue;
    auto segment = load_segment(program, file);
    if (!segment) return std::unexpected(segment.error());
    tile.segments.push_back(*segment);
  }
  return tile;
}

std::expected<dad_package::Application, Error> application_from_elf_directory(const std::filesystem::path& directory,
                                                                              std::uint32_t tile_count,
                                                                              std::uint32_t external_syncs) {
  dad_package::Application application;
  for (std::uint32_t tile = 0; tile < tile_count; ++tile) {
    auto file = dad_common::read_file(directory / fmt::format("t_{}.elf", tile));
    if (!file) return std::unexpected(Error::from(file.error()));
    auto elf = read_tile_elf(*file);
    if (!elf) return std::unexpected(elf.error());
    dad_package::TileImage image{tile, static_cast<std::uint32_t>(elf->entry), 0, 0, {}};
    for (const LoadSegment& segment : elf->segments) {
      if (segment.bytes.empty() || segment.address < secondary_loader_address) continue;
      std::size_t blob = application.add_blob({segment.bytes.begin(), segment.bytes.end()});
      image.segments.push_back(dad_package::Segment{static_cast<std::uint32_t>(segment.address),
                                                    static_cast<std::uint32_t>(segment.memory_size), blob, 0,
                                                    static_cast<std::uint32_t>(segment.bytes.size()), segment_flags});
    }
    application.tiles.push_back(std::move(image));
  }
  application.entry_points.push_back(dad_package::EntryPoint{"elf-directory", 0, external_syncs});
  return application;
}

}  // namespace tessel
