// The owner of a libelf descriptor. libelf hands out a raw pointer that must
// be given back to elf_end exactly once; a move-only owner makes a second
// elf_end (from a copy) impossible and closes the descriptor on every path.
#pragma once

#include <libelf.h>

#include <memory>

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

}  // namespace dad_elf
