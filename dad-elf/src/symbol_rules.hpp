// The one rule that decides whether an ELF symbol defines its name, shared
// by the object summary and the linker.
#pragma once

#include <string_view>

#include "elf_object.hpp"

namespace dad_elf {

inline constexpr unsigned char symbol_type_notype = 0;
inline constexpr unsigned char symbol_type_object = 1;
inline constexpr unsigned char symbol_type_func = 2;
inline constexpr unsigned char symbol_type_file = 4;
inline constexpr unsigned char binding_local = 0;

// A symbol in a section (SHN_XINDEX counts as one; SHN_UNDEF and the
// reserved range do not) that is an object or a function, or untyped and
// either non-local or not a '$' mapping label.
inline bool is_definition(const Symbol& symbol, std::string_view name) {
  if (symbol.shndx == 0 || (symbol.shndx >= 0xFF00 && symbol.shndx <= 0xFFFE)) return false;
  if (symbol.type == symbol_type_object || symbol.type == symbol_type_func) return true;
  if (symbol.type != symbol_type_notype) return false;
  return symbol.binding != binding_local || !name.starts_with('$');
}

}  // namespace dad_elf
