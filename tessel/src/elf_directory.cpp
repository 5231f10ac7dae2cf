// Per-tile ELF images to an application. Only program headers matter here:
// segments below the secondary-loader address belong to the boot path and are
// left out, and so are headers without file bytes. Identical segment bytes on
// different tiles become one blob. Every loadable header's file range is
// checked, also of the ones left out, so a damaged file never passes.
#include "elf_directory.hpp"

#include <fmt/format.h>

#include <span>

#include "dad_common/file_io.hpp"
#include "dad_common/result.hpp"
#include "dad_elf/loadable_segments.hpp"

namespace tessel {

namespace {

constexpr std::uint64_t secondary_loader_address = 0x4C010;
constexpr std::uint32_t segment_flags = 7;

Error elf_error(std::string_view what) { return Error::text(fmt::format("invalid ELF file: {}", what)); }

Error reader_error(const dad_elf::SegmentReadError& error) {
  if (error.kind == dad_elf::SegmentReadError::Kind::NotElf) return elf_error("not an ELF object");
  return elf_error(error.message);
}

// The tile image of `tile` from its ELF file; segment bytes go into the
// application's blobs.
[[nodiscard]] std::expected<dad_package::TileImage, Error> tile_image(std::uint32_t tile,
                                                                      std::span<const std::uint8_t> file,
                                                                      dad_package::Application& application) {
  auto elf = dad_elf::read_loadable_segments(file);
  if (!elf) return std::unexpected(reader_error(elf.error()));
  dad_package::TileImage image{tile, static_cast<std::uint32_t>(elf->entry), 0, 0, {}};
  for (const dad_elf::LoadableSegment& segment : elf->segments) {
    auto bytes = dad_elf::segment_bytes(file, segment);
    if (!bytes) return std::unexpected(elf_error("segment data lies outside the file"));
    if (bytes->empty() || segment.address < secondary_loader_address) continue;
    std::size_t blob = application.add_blob({bytes->begin(), bytes->end()});
    image.segments.push_back(dad_package::Segment{static_cast<std::uint32_t>(segment.address),
                                                  static_cast<std::uint32_t>(segment.memory_size), blob, 0,
                                                  static_cast<std::uint32_t>(bytes->size()), segment_flags});
  }
  return image;
}

}  // namespace

std::expected<dad_package::Application, Error> application_from_elf_directory(const std::filesystem::path& directory,
                                                                              std::uint32_t tile_count,
                                                                              std::uint32_t external_syncs) {
  dad_package::Application application;
  for (std::uint32_t tile = 0; tile < tile_count; ++tile) {
    DAD_TRY_ASSIGN(const auto file, dad_common::read_file(directory / fmt::format("t_{}.elf", tile)));
    DAD_TRY_ASSIGN(auto image, tile_image(tile, file, application));
    application.tiles.push_back(std::move(image));
  }
  application.entry_points.push_back(dad_package::EntryPoint{"elf-directory", 0, external_syncs});
  return application;
}

}  // namespace tessel
