// Reading an executable's loadable segments through libelf. libelf reads the
// file header and the program headers; two of its habits are guarded here.
// It trims a program-header table that runs past the end of the file to the
// entries that fit and reports no error, so a cut file would lose segments
// silently: the table is checked whole against the file size first. And it
// does not look at segment file ranges at all: segment_bytes bounds them,
// and each caller decides when to ask, so that segments it ignores cannot
// fail it.
#include "dad_elf/loadable_segments.hpp"

#include <gelf.h>

#include <algorithm>
#include <string_view>

#include "dad_common/little_endian.hpp"
#include "dad_common/result.hpp"
#include "elf_handle.hpp"

namespace dad_elf {

namespace {

// libelf's own words for a program-header table it cannot read whole, so a
// table reads the same however it was cut.
constexpr std::string_view table_outside_file = "invalid data";

std::string libelf_message() {
  const char* message = elf_errmsg(-1);
  return message != nullptr ? message : "unknown ELF error";
}

std::unexpected<SegmentReadError> failure(SegmentReadError::Kind kind, std::string message = {}) {
  return std::unexpected(SegmentReadError{kind, std::move(message)});
}

// The number of program headers the file header declares. When it holds
// PN_XNUM the number is section 0's sh_info, as libelf reads it.
std::uint64_t declared_headers(Elf* elf, const GElf_Ehdr& header) {
  if (header.e_phnum != PN_XNUM) return header.e_phnum;
  GElf_Shdr first;
  Elf_Scn* section = elf_getscn(elf, 0);
  if (section == nullptr || gelf_getshdr(section, &first) == nullptr) return header.e_phnum;
  return first.sh_info;
}

// The whole program-header table lies inside the file, sized by the larger
// of the header's entry size and the one libelf reads with. An offset of 0
// means the file has no table.
[[nodiscard]] std::expected<void, SegmentReadError> check_table_fits(Elf* elf, const GElf_Ehdr& header,
                                                                     std::size_t file_size) {
  if (header.e_phoff == 0) return {};
  const std::uint64_t entry = std::max<std::uint64_t>(header.e_phentsize, gelf_fsize(elf, ELF_T_PHDR, 1, EV_CURRENT));
  // At most 2^32 entries of at most 2^16 bytes: the product cannot overflow.
  const std::uint64_t table = declared_headers(elf, header) * entry;
  if (!dad_common::fits(file_size, header.e_phoff, table)) {
    return failure(SegmentReadError::Kind::Unreadable, std::string(table_outside_file));
  }
  return {};
}

}  // namespace

std::expected<LoadableImage, SegmentReadError> read_loadable_segments(std::span<const std::uint8_t> file) {
  using Kind = SegmentReadError::Kind;
  ElfHandle elf = open_memory(file);
  if (!elf) return failure(Kind::Unreadable, libelf_message());
  if (elf_kind(elf.get()) != ELF_K_ELF) return failure(Kind::NotElf);
  GElf_Ehdr header;
  // A file header too short to read already fails elf_memory, so this
  // failure is libelf's own and keeps its text.
  if (gelf_getehdr(elf.get(), &header) == nullptr) return failure(Kind::Unreadable, libelf_message());
  DAD_TRY(check_table_fits(elf.get(), header, file.size()));
  std::size_t count = 0;
  if (elf_getphdrnum(elf.get(), &count) != 0) return failure(Kind::Unreadable, libelf_message());
  LoadableImage image{header.e_entry, {}};
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr program;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &program) == nullptr) {
      return failure(Kind::Unreadable, libelf_message());
    }
    if (program.p_type != PT_LOAD) continue;
    image.segments.push_back({i, program.p_vaddr, program.p_memsz, program.p_offset, program.p_filesz});
  }
  return image;
}

std::optional<std::span<const std::uint8_t>> segment_bytes(std::span<const std::uint8_t> file,
                                                           const LoadableSegment& segment) {
  if (!dad_common::fits(file.size(), segment.file_offset, segment.file_size)) return std::nullopt;
  return file.subspan(segment.file_offset, segment.file_size);
}

}  // namespace dad_elf
