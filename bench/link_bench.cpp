// Links generated kernel objects, the same as bench/link-vs-lld.sh makes:
// each has 20 code sections of 64 bytes and 50 absolute word relocations,
// reaching the next section of its own object and the same section of the
// next object, so everything is reachable from the entry. Time should grow
// linearly with the number of objects: compare 2000 with 500 and 8000 with
// 2000.
//
// The objects lie in memory as "object-link" reads them: one after another,
// each on a 16-byte boundary, in an arena of huge pages.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "../testing/elf_builder/elf_builder.hpp"
#include "dad_common/huge_pages.hpp"
#include "dad_elf/linker.hpp"

namespace {

constexpr int sections_per_object = 20;

std::string function_name(int object, int section) {
  return "f" + std::to_string(object) + "_" + std::to_string(section);
}

// The relocated words are zero; the rest is a pattern per section.
std::vector<std::uint8_t> section_bytes(int section) {
  std::vector<std::uint8_t> bytes(64, 0);
  for (int i = 12; i < 64; ++i) bytes[i] = static_cast<std::uint8_t>(section * 7 + i);
  return bytes;
}

std::vector<std::uint8_t> generate_object(int object, int objects) {
  using namespace elf_builder;
  ObjectBuilder builder;
  std::vector<std::uint32_t> sections;
  for (int s = 0; s < sections_per_object; ++s) {
    sections.push_back(
        builder.add_code(".text." + std::to_string(s), section_bytes(s), s % 4 == 0 ? 16 : 4));
  }
  std::vector<std::uint32_t> own, next;
  for (int s = 0; s < sections_per_object; ++s) {
    own.push_back(builder.add_symbol(
        {function_name(object, s), 0, static_cast<std::uint16_t>(sections[s]), stt_func, stb_global}));
  }
  for (int s = 0; s < sections_per_object; ++s) {
    next.push_back(builder.add_symbol({function_name((object + 1) % objects, s), 0, shn_undef, stt_notype}));
  }
  for (int s = 0; s < sections_per_object; ++s) {
    const std::uint32_t following = own[(s + 1) % sections_per_object];
    std::vector<Relocation> relocations{{0, following, 4, 0}, {4, next[s], 4, 0}};
    if (s % 2 == 0) relocations.push_back({8, following, 4, 8});
    builder.add_relocations(sections[s], s % 3 == 0 ? RelocationForm::Rel : RelocationForm::Rela, relocations);
  }
  return builder.build();
}

// Memory a link touches for the first time costs one page fault per page.
// The faults per link measure that cost, and unlike time, other tenants'
// load does not move them.
long minor_faults() {
  rusage usage{};
  // RUSAGE_SELF into our own record cannot fail.
  std::ignore = getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Whether a link's memory is fresh depends on the allocator: glibc gives
// freed memory back to the system once it passes a threshold that grows
// with the largest blocks freed, which the largest link here crosses and
// the smaller ones do not, so the largest alone would pay a fault per page
// on every iteration. Every link is measured alike, on memory already
// taken: freed memory is kept, and blocks of up to 32 MiB come from the
// heap. The faults counter shows that it holds.
bool keep_freed_memory(benchmark::State& state) {
  static const bool kept = mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1 && mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;
  if (!kept) state.SkipWithError("the allocator does not keep freed memory");
  return kept;
}

// Objects for `parts` separate links, each part made as if it were the whole
// link (its last object refers to its first), laid out one after another.
struct LinkInputs {
  dad_common::HugePageArena arena;
  std::vector<std::pmr::vector<std::uint8_t>> kept;
  std::vector<dad_elf::ObjectBytes> files;

  LinkInputs(int objects, int parts) {
    for (int part = 0; part < parts; ++part) {
      for (int object = 0; object < objects / parts; ++object) {
        const std::vector<std::uint8_t> built = generate_object(object, objects / parts);
        kept.emplace_back(built.begin(), built.end(), &arena);
      }
    }
    files.assign(kept.begin(), kept.end());
  }
};

// The link of one set of inputs, or of each of its parts.
bool link_each(benchmark::State& state, std::span<const dad_elf::ObjectBytes> files, int parts) {
  const dad_elf::LinkOptions options{0x4C000, function_name(0, 0), {}, {}};
  const std::size_t part_size = files.size() / static_cast<std::size_t>(parts);
  for (int part = 0; part < parts; ++part) {
    auto image = dad_elf::link(files.subspan(part * part_size, part_size), options);
    if (!image) {
      state.SkipWithError(image.error().to_string().c_str());
      return false;
    }
    benchmark::DoNotOptimize(image->bytes.data());
  }
  return true;
}

void link_objects(benchmark::State& state) {
  if (!keep_freed_memory(state)) return;
  const int objects = static_cast<int>(state.range(0));
  const LinkInputs inputs(objects, 1);
  const long faults_before = minor_faults();
  for (auto _ : state) {
    if (!link_each(state, inputs.files, 1)) break;
  }
  state.SetItemsProcessed(state.iterations() * objects);
  state.counters["faults"] = benchmark::Counter(static_cast<double>(minor_faults() - faults_before),
                                                benchmark::Counter::kAvgIterations);
}

// The time in milliseconds of link_each, or nothing when a link failed.
std::optional<double> timed_link_each(benchmark::State& state, std::span<const dad_elf::ObjectBytes> files,
                                      int parts) {
  const auto start = std::chrono::steady_clock::now();
  if (!link_each(state, files, parts)) return std::nullopt;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double>& times) {
  std::ranges::sort(times);
  return times.empty() ? 0 : times[times.size() / 2];
}

// Links of 500, 2000 and 8000 objects taking turns, iteration by
// iteration, so that the other tenants' load falls on all sizes alike and
// every link follows a link of other inputs. link_objects links the same
// inputs again and again, and a link small enough for the cache then finds
// much of its inputs and tables left there by the last one, which "tessel
// object-link", linking once, never does. The counters are the median
// times in milliseconds.
void link_sizes_in_turns(benchmark::State& state) {
  if (!keep_freed_memory(state)) return;
  constexpr std::array sizes{500, 2000, 8000};
  const std::array<LinkInputs, 3> inputs{LinkInputs(sizes[0], 1), LinkInputs(sizes[1], 1), LinkInputs(sizes[2], 1)};
  std::array<std::vector<double>, 3> times;
  for (std::size_t turn = 0; state.KeepRunning(); ++turn) {
    const std::size_t size = turn % sizes.size();
    const auto taken = timed_link_each(state, inputs[size].files, 1);
    if (!taken) break;
    times[size].push_back(*taken);
  }
  for (std::size_t size = 0; size < sizes.size(); ++size) {
    state.counters[std::to_string(sizes[size])] = median(times[size]);
  }
}

// One link of all the objects against four links of a quarter each, on
// inputs of the same size and layout: the quarters read as much memory in
// all, but every pass of theirs covers a quarter of the objects. The two
// take turns, iteration by iteration, so that the other tenants' load falls
// on both alike; the counters are their median times in milliseconds.
void link_whole_against_quarters(benchmark::State& state) {
  if (!keep_freed_memory(state)) return;
  const int objects = static_cast<int>(state.range(0));
  const LinkInputs whole(objects, 1), quarters(objects, 4);
  std::vector<double> times[2];
  for (auto _ : state) {
    const bool in_quarters = times[0].size() > times[1].size();
    const auto taken = timed_link_each(state, in_quarters ? quarters.files : whole.files, in_quarters ? 4 : 1);
    if (!taken) break;
    times[in_quarters].push_back(*taken);
  }
  state.counters["whole"] = median(times[0]);
  state.counters["quarters"] = median(times[1]);
}

}  // namespace

BENCHMARK(link_objects)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(link_sizes_in_turns)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(link_whole_against_quarters)->Arg(8000)->Unit(benchmark::kMillisecond);
