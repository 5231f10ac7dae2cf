// The owner of a libelf descriptor. libelf hands out a raw pointer that must
// be given back to elf_end exactly once; a move-only owner makes a second
// elf_end (from a copy) impossible and closes the descriptor on every path.
#pragma once

#include <libelf.h>

#include <cstdint>
#include <memory>
#include <span>

namespace dad_elf {

struct ElfEnd {
  void operator()(Elf* elf) const noexcept { elf_end(elf); }
};

using ElfHandle = std::unique_ptr<Elf, ElfEnd>;

// Whether libelf accepted our version of the format; it must be asked once
// before any descriptor is opened.
inline bool libelf_ready() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  return ready;
}

// A read-only descriptor over the bytes of a whole file, or null with
// libelf's error set. elf_memory takes a writable pointer but writes only
// when asked to update the file, which nothing here does. It refuses a
// null image as an invalid operand but opens an empty one at any other
// address as no ELF data at all; an empty span may have either, so it is
// always passed as null and always refused the same way.
inline ElfHandle open_memory(std::span<const std::uint8_t> file) {
  if (!libelf_ready()) return nullptr;
  char* image = file.empty() ? nullptr : const_cast<char*>(reinterpret_cast<const char*>(file.data()));
  return ElfHandle(elf_memory(image, file.size()));
}

}  // namespace dad_elf
