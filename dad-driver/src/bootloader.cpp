// Taking the secondary bootloader out of its ELF file and installing it on
// every tile through the hardware autoloader, one 32-bit word per write to
// the data port. The ELF file is read by the ELF module's segment reader,
// the one place the driver calls that module.
#include <fmt/format.h>

#include <optional>

#include "dad_common/little_endian.hpp"
#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"
#include "dad_driver/loader.hpp"
#include "dad_elf/loadable_segments.hpp"

namespace dad_driver {

namespace log = dad_common::log;

namespace {

constexpr std::uint64_t bootloader_address = 0x4C000;
constexpr std::size_t bootloader_limit = 4096;
constexpr std::size_t bootloader_unit = 1024;
constexpr auto autoloader_timeout = std::chrono::seconds(2);

// The file bytes of the one non-empty loadable segment at the bootloader address.
// The reader reports every other file without the ELF magic as not ELF, but
// its library refuses an empty one as an invalid operand, so that one is
// refused here as the reader refuses the others.
[[nodiscard]] Result<std::span<const std::uint8_t>> bootloader_segment(std::span<const std::uint8_t> file) {
  using dad_elf::SegmentReadError;
  if (file.empty()) return std::unexpected(SegmentReadError{SegmentReadError::Kind::NotElf, {}});
  DAD_TRY_ASSIGN(const dad_elf::LoadableImage image, dad_elf::read_loadable_segments(file));
  std::optional<std::span<const std::uint8_t>> found;
  for (const dad_elf::LoadableSegment& segment : image.segments) {
    if (segment.address != bootloader_address || segment.memory_size == 0) continue;
    if (found) return std::unexpected(DriverError::invalid("multiple bootloader load segments"));
    auto bytes = dad_elf::segment_bytes(file, segment);
    if (!bytes)
      return std::unexpected(
          DriverError::elf(fmt::format("segment {} file data (offset 0x{:x}, {} bytes) lies outside the file",
                                       segment.index, segment.file_offset, segment.file_size)));
    found = *bytes;
  }
  if (!found) return std::unexpected(DriverError::invalid("missing bootloader segment"));
  return *found;
}

}  // namespace

Result<Loader> Loader::create(const Device& device, std::span<const std::uint8_t> elf) {
  DAD_TRY_ASSIGN(const auto segment, bootloader_segment(elf));
  if (segment.size() > bootloader_limit)
    return std::unexpected(DriverError::invalid("bootloader exceeds descriptor area"));
  // The autoloader's word count is one less than the words sent, so an empty
  // bootloader has no valid installation; refuse it before the device sees it.
  if (segment.empty()) return std::unexpected(DriverError::invalid("empty bootloader segment"));
  std::vector<std::uint8_t> bytes(segment.begin(), segment.end());
  bytes.resize((bytes.size() + bootloader_unit - 1) / bootloader_unit * bootloader_unit, 0);
  return Loader(device, std::move(bytes));
}

Result<void> Loader::install_bootloader(std::size_t tile_count) const {
  const auto length = static_cast<std::uint32_t>(bootloader_.size());
  const std::uint32_t frames = length / 1024;
  const std::uint32_t last_word = (length / 4 - 1) & 0x3F;
  const auto tiles = static_cast<std::uint32_t>(tile_count);
  log::debug_event(log_target, "installing secondary bootloader",
                   {{"tile_count", tile_count}, {"bootloader_bytes", bootloader_.size()}});
  DAD_TRY(device_->write_config(reg::autoloader, 0));
  // Every whole word, which is all of the padded bootloader.
  for (std::size_t j = 0; const auto word = dad_common::load_le<std::uint32_t>(bootloader_, 4 * j); ++j) {
    DAD_TRY(device_->write_config(reg::autoloader_data, *word));
    // Every 32 words a read lets the data port drain.
    if (j % 32 == 31) DAD_TRY(device_->read_config(reg::autoloader));
  }
  DAD_TRY(device_->write_config(reg::autoloader_descriptor, frames << 10 | 0x2000000));
  DAD_TRY(device_->write_config(reg::autoloader, last_word | 0x100100));
  DAD_TRY(device_->wait_autoloader(autoloader_timeout));
  DAD_TRY(device_->write_config(reg::autoloader_descriptor, frames | 0x209C000));
  DAD_TRY(device_->write_config(reg::autoloader, last_word | (tiles - 1) << 9 | 0x100));
  DAD_TRY(device_->wait_autoloader(autoloader_timeout));
  return {};
}

}  // namespace dad_driver
