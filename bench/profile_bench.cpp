// Reading a cycle profile and querying it, timed apart in one process: a
// generated profile of 1472 tiles with 4096 and 8192 samples each (the
// profile-fixture program beside tessel writes it to a temporary file).
// Reading is the baseline the query is measured against; the process-level
// timings with peak memory are in profile.sh.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "dad_package/profile_report.hpp"
#include "dad_profile/query.hpp"

namespace {

constexpr int kTiles = 1472;

// The generated file for one size, removed at exit.
class ProfileFile {
 public:
  explicit ProfileFile(int per_tile) {
    auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
    path_ = std::filesystem::temp_directory_path() /
            ("tessel-profile-bench-" + std::to_string(::getpid()) + "-" + std::to_string(per_tile) + ".bin");
    std::string command = (bin / "profile-fixture").string() + " " + std::to_string(kTiles) + " " +
                          std::to_string(per_tile) + " " + path_.string();
    ok_ = std::system(command.c_str()) == 0;
  }
  ~ProfileFile() { std::filesystem::remove(path_); }
  bool ok() const { return ok_; }

  std::expected<dad_package::ProfileReport, dad_package::PackageError> read() const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    auto report = dad_package::ProfileReport::read(fd);
    // Read-only: nothing written can be lost on close.
    std::ignore = ::close(fd);
    return report;
  }

 private:
  std::filesystem::path path_;
  bool ok_ = false;
};

ProfileFile& file_for(int per_tile) {
  static std::map<int, std::unique_ptr<ProfileFile>> files;
  auto& file = files[per_tile];
  if (!file) file = std::make_unique<ProfileFile>(per_tile);
  return *file;
}

void BM_ReadProfile(benchmark::State& state) {
  auto& file = file_for(static_cast<int>(state.range(0)));
  if (!file.ok()) return state.SkipWithError("profile-fixture failed");
  for (auto _ : state) {
    auto report = file.read();
    if (!report) return state.SkipWithError(report.error().to_string().c_str());
    benchmark::DoNotOptimize(report->tiles.data());
  }
  state.SetItemsProcessed(state.iterations() * kTiles * state.range(0));
}

void run_query(benchmark::State& state, dad_profile::GroupBy group_by) {
  auto& file = file_for(static_cast<int>(state.range(0)));
  if (!file.ok()) return state.SkipWithError("profile-fixture failed");
  auto report = file.read();
  if (!report) return state.SkipWithError(report.error().to_string().c_str());
  dad_profile::Query query;
  query.group_by = group_by;
  query.limit = 20;
  query.sample_limit = 10;
  for (auto _ : state) {
    auto result = dad_profile::query(*report, query);
    benchmark::DoNotOptimize(result.groups.data());
  }
  state.SetItemsProcessed(state.iterations() * kTiles * state.range(0));
}

void BM_QueryByKernel(benchmark::State& state) { run_query(state, dad_profile::GroupBy::Kernel); }
void BM_QueryByPhase(benchmark::State& state) { run_query(state, dad_profile::GroupBy::Phase); }

BENCHMARK(BM_ReadProfile)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryByKernel)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryByPhase)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace
