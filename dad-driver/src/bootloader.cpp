// Taking the secondary bootloader out of its ELF file and installing it on
// every tile through the hardware autoloader, one 32-bit word per write to
// the data port.
#include <fmt/format.h>
#include <gelf.h>
#include <libelf.h>

#include <cstring>
#include <optional>

#include "dad_common/log.hpp"
#include "dad_driver/loader.hpp"
#include "try.hpp"

namespace dad_driver {

namespace log = dad_common::log;

namespace {

constexpr std::string_view target = "dad_driver";
constexpr std::uint64_t bootloader_address = 0x4C000;
constexpr std::size_t bootloader_limit = 4096;
constexpr std::size_t bootloader_unit = 1024;
constexpr auto autoloader_timeout = std::chrono::seconds(2);

DriverError libelf_error() {
  const char* message = elf_errmsg(-1);
  return DriverError::elf(message != nullptr ? message : "unknown ELF error");
}

struct ElfHandle {
  Elf* elf;
  ~ElfHandle() { elf_end(elf); }
};

// The file bytes of the one non-empty loadable segment at the bootloader address.
Result<std::vector<std::uint8_t>> bootloader_segment(std::vector<char>& file) {
  if (file.size() < SELFMAG || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0)
    return std::unexpected(DriverError::elf("not an ELF file"));
  if (elf_version(EV_CURRENT) == EV_NONE) return std::unexpected(libelf_error());
  ElfHandle handle{elf_memory(file.data(), file.size())};
  if (handle.elf == nullptr) return std::unexpected(libelf_error());
  GElf_Ehdr header;
  if (elf_kind(handle.elf) != ELF_K_ELF || gelf_getehdr(handle.elf, &header) == nullptr)
    return std::unexpected(DriverError::elf("not an ELF file"));
  std::size_t count = 0;
  if (elf_getphdrnum(handle.elf, &count) != 0) return std::unexpected(libelf_error());
  std::optional<std::vector<std::uint8_t>> found;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr segment;
    if (gelf_getphdr(handle.elf, static_cast<int>(i), &segment) == nullptr) return std::unexpected(libelf_error());
    if (segment.p_type != PT_LOAD || segment.p_vaddr != bootloader_address || segment.p_memsz == 0) continue;
    if (found) return std::unexpected(DriverError::invalid("multiple bootloader load segments"));
    if (segment.p_offset > file.size() || segment.p_filesz > file.size() - segment.p_offset)
      return std::unexpected(
          DriverError::elf(fmt::format("segment {} file data (offset 0x{:x}, {} bytes) lies outside the file", i,
                                       segment.p_offset, segment.p_filesz)));
    const auto* start = reinterpret_cast<const std::uint8_t*>(file.data()) + segment.p_offset;
    found.emplace(start, start + segment.p_filesz);
  }
  if (!found) return std::unexpected(DriverError::invalid("missing bootloader segment"));
  return std::move(*found);
}

}  // namespace

Result<Loader> Loader::create(const Device& device, std::span<const std::uint8_t> elf) {
  // libelf wants writable memory; it gets a copy.
  std::vector<char> file(elf.begin(), elf.end());
  auto bytes = bootloader_segment(file);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  if (bytes->size() > bootloader_limit)
    return std::unexpected(DriverError::invalid("bootloader exceeds descriptor area"));
  // The autoloader's word count is one less than the words sent, so an empty
  // bootloader has no valid installation; refuse it before the device sees it.
  if (bytes->empty()) return std::unexpected(DriverError::invalid("empty bootloader segment"));
  bytes->resize((bytes->size() + bootloader_unit - 1) / bootloader_unit * bootloader_unit, 0);
  return Loader(device, std::move(*bytes));
}

Result<void> Loader::install_bootloader(std::size_t tile_count) const {
  const auto length = static_cast<std::uint32_t>(bootloader_.size());
  const std::uint32_t frames = length / 1024;
  const std::uint32_t last_word = (length / 4 - 1) & 0x3F;
  const auto tiles = static_cast<std::uint32_t>(tile_count);
  log::debug_event(target, "installing secondary bootloader",
                   {{"tile_count", tile_count}, {"bootloader_bytes", bootloader_.size()}});
  DRIVER_TRY(device_->write_config(reg::autoloader, 0));
  for (std::size_t j = 0; j * 4 < bootloader_.size(); ++j) {
    const std::uint8_t* w = bootloader_.data() + 4 * j;
    const std::uint32_t word = w[0] | w[1] << 8 | w[2] << 16 | static_cast<std::uint32_t>(w[3]) << 24;
    DRIVER_TRY(device_->write_config(reg::autoloader_data, word));
    // Every 32 words a read lets the data port drain.
    if (j % 32 == 31) DRIVER_TRY(device_->read_config(reg::autoloader));
  }
  DRIVER_TRY(device_->write_config(reg::autoloader_descriptor, frames << 10 | 0x2000000));
  DRIVER_TRY(device_->write_config(reg::autoloader, last_word | 0x100100));
  DRIVER_TRY(device_->wait_autoloader(autoloader_timeout));
  DRIVER_TRY(device_->write_config(reg::autoloader_descriptor, frames | 0x209C000));
  DRIVER_TRY(device_->write_config(reg::autoloader, last_word | (tiles - 1) << 9 | 0x100));
  DRIVER_TRY(device_->wait_autoloader(autoloader_timeout));
  return {};
}

}  // namespace dad_driver
