// Every section of a link numbered across all its objects, so that tables
// about sections (which are reached, where each is placed) are flat arrays:
// object o's section s is number start(o) + s.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace dad_elf {

class SectionNumbering {
 public:
  // Objects with counts[o] sections each.
  explicit SectionNumbering(std::span<const std::size_t> counts) {
    starts_.reserve(counts.size() + 1);
    std::size_t total = 0;
    for (const std::size_t count : counts) {
      starts_.push_back(total);
      total += count;
    }
    starts_.push_back(total);
  }

  // How many numbers there are: every section of every object.
  std::size_t total() const { return starts_.back(); }
  // Whether object `o` exists and has a section `s`.
  bool has(std::size_t o, std::size_t s) const { return o + 1 < starts_.size() && s < starts_[o + 1] - starts_[o]; }
  // For a section that exists.
  std::size_t number(std::size_t o, std::size_t s) const { return starts_[o] + s; }

 private:
  std::vector<std::size_t> starts_;  // one per object, then the total
};

}  // namespace dad_elf
