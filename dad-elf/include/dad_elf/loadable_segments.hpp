// The loadable segments of an ELF executable and its entry address: what a
// bootloader file and a per-tile image are read for. Only the file header
// and the program-header table are read; segment bytes stay in the caller's
// buffer and are reached through segment_bytes, which bounds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dad_elf {

// One program header of type PT_LOAD, as the file states it.
struct LoadableSegment {
  // Position in the program-header table, counting headers of every type.
  std::size_t index = 0;
  std::uint64_t address = 0;
  std::uint64_t memory_size = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t file_size = 0;
};

struct LoadableImage {
  std::uint64_t entry = 0;
  // In file order.
  std::vector<LoadableSegment> segments;
};

// Why a file's loadable segments could not be read. Each caller words these
// itself; `message` is the reader's own text where there is one.
struct SegmentReadError {
  enum class Kind : std::uint8_t {
    // Not an ELF file of a class, byte order and version the reader knows; no message.
    NotElf,
    // The file header or the program-header table cannot be read whole.
    Unreadable,
  };
  Kind kind;
  std::string message;

  bool operator==(const SegmentReadError&) const = default;
};

// The entry address and the PT_LOAD headers of `file`. A program-header table
// that does not lie wholly inside the file is Unreadable, never shortened.
[[nodiscard]] std::expected<LoadableImage, SegmentReadError> read_loadable_segments(std::span<const std::uint8_t> file);

// The file bytes of `segment`, or nothing when they do not lie inside `file`.
[[nodiscard]] std::optional<std::span<const std::uint8_t>> segment_bytes(std::span<const std::uint8_t> file,
                                                                         const LoadableSegment& segment);

}  // namespace dad_elf
