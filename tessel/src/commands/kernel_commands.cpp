// The kernel and object commands: compile a kernel through the SDK tools,
// summarise a kernel object as JSON, and link kernel objects into a flat
// tile image. Reading an object file is the one failure that gets a
// context ("read PATH"); everything the toolchain or linker reports passes
// through unchanged.
#include <fmt/format.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "command_files.hpp"
#include "commands/handlers.hpp"
#include "dad_common/file_io.hpp"
#include "dad_common/huge_pages.hpp"
#include "dad_common/json.hpp"
#include "dad_common/result.hpp"
#include "dad_common/sha256.hpp"
#include "dad_common/text.hpp"
#include "dad_elf/linker.hpp"
#include "dad_elf/object_summary.hpp"
#include "dad_elf/toolchain.hpp"
#include "standard_output.hpp"

namespace tessel {

namespace {

// The last path component without its last extension: trailing "/" and "."
// components are ignored, a leading dot alone is no extension, and ".",
// ".." and "/" have no stem (the empty text).
std::string file_stem(const Path& path) {
  std::string_view rest = path.native();
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t slash = rest.rfind('/');
    const std::string_view component = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(0, slash);
    if (component.empty() || component == ".") continue;
    last = component;
    break;
  }
  if (last.empty() || last == "..") return {};
  const std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos && dot != 0) last = last.substr(0, dot);
  return dad_common::lossy_utf8(last);
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

std::string debug_list(const std::vector<std::uint32_t>& numbers) {
  std::vector<std::string> items;
  for (std::uint32_t number : numbers) items.push_back(std::to_string(number));
  return "[" + join(items, ", ") + "]";
}

[[nodiscard]] std::expected<std::pmr::vector<std::uint8_t>, Error> read_object(
    const Path& path, std::pmr::memory_resource* memory = std::pmr::get_default_resource()) {
  auto bytes = dad_common::read_file(path, memory);
  if (!bytes) return std::unexpected(Error(bytes.error()).context(fmt::format("read {}", display_path(path))));
  return std::move(*bytes);
}

void print_line(const std::string& line) { write_standard_output(line + "\n"); }

}  // namespace

Outcome run(const KernelCompile& command) {
  const std::string name = command.name ? *command.name : file_stem(command.source);
  const auto toolchain = dad_elf::Toolchain::from_sdk(command.sdk);
  DAD_TRY_ASSIGN(const auto artifact, toolchain.compile(command.source, command.output_directory, name, command.flags));
  DAD_TRY_ASSIGN(const auto summary, artifact.inspect());
  print_line("object=" + display_path(artifact.object));
  print_line("metadata=" + display_path(artifact.metadata));
  DAD_TRY_ASSIGN(const auto digest, artifact.digest());
  print_line("sha256=" + dad_common::hex_digest(digest));
  print_line("defined=" + join(summary.defined_symbols, ","));
  print_line("relocations=" + debug_list(summary.relocation_types));
  return {};
}

Outcome run(const ObjectInspect& command) {
  DAD_TRY_ASSIGN(const auto bytes, read_object(command.object));
  DAD_TRY_ASSIGN(const auto summary, dad_elf::inspect_object(bytes));
  print_line(dad_common::json::dump(dad_elf::to_json(summary), true));
  return {};
}

Outcome run(const ObjectLink& command) {
  // A large link reads thousands of objects. They are read one after
  // another into an arena that grows in huge pages, so that the reading
  // takes a page fault per 2 MiB, not per 4 KiB, and each of the linker's
  // passes over them misses the TLB once where it missed 512 times.
  dad_common::HugePageArena arena;
  std::vector<std::pmr::vector<std::uint8_t>> files;
  for (const Path& path : command.objects) {
    DAD_TRY_ASSIGN(auto bytes, read_object(path, &arena));
    files.push_back(std::move(bytes));
  }
  const std::vector<dad_elf::ObjectBytes> objects(files.begin(), files.end());
  dad_elf::LinkOptions options;
  options.image_base = command.base;
  options.entry_symbol = command.entry;
  // A name given twice takes its last value.
  for (const auto& [name, value] : command.symbol) options.externals[name] = value;
  DAD_TRY_ASSIGN(const auto image, dad_elf::link(objects, options));
  DAD_TRY(dad_common::write_file(command.output, image.bytes));
  print_line(fmt::format("base=0x{:x} entry=0x{:x} bytes={} symbols={}", image.base, image.entry, image.bytes.size(),
                         image.symbols.size()));
  return {};
}

}  // namespace tessel
