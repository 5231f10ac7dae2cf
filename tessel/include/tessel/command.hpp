// The parsed command line: one variant per subcommand, in help order, each
// holding that subcommand's arguments in declaration order. The defaults of
// absent arguments are stated once, as texts in the command table, and the
// parser stores them through the same value parser as a given value; so the
// records carry none of their own, and a record made without the parser
// holds zeros and empty values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dad_profile/metadata_filter.hpp"

namespace tessel {

using Path = std::filesystem::path;

enum class ProfileGroupArgument : std::uint8_t { Kind, Kernel, Operation, Phase, Tile, Metadata };
enum class ProfileSortArgument : std::uint8_t { PhaseCycles, WorkCycles, MaximumCycles, Samples, Name };
enum class ProfileKindArgument : std::uint8_t { Compute, Exchange, Synchronization, Idle };

struct KernelCompile {
  Path source;
  Path output_directory;
  std::optional<std::string> name;
  Path sdk;
  std::vector<std::string> flags;
};
struct ObjectInspect {
  Path object;
};
struct ObjectLink {
  std::vector<Path> objects;
  Path output;
  std::uint32_t base{};
  std::string entry;
  std::vector<std::pair<std::string, std::uint32_t>> symbol;
};
struct ExchangePlan {
  std::uint16_t sender{};
  std::uint16_t receiver{};
  std::uint32_t count{};
  std::optional<Path> output;
};
struct EncoderPlan {
  Path output;
  std::uint16_t tiles{};
};
struct EncoderReference {};
struct PackageInspect {
  Path package;
};
struct ProfileInspect {
  Path profile;
};
struct ProfileRender {
  Path profile;
  Path output;
};
struct ProfileQuery {
  Path profile;
  ProfileGroupArgument group_by{};
  ProfileSortArgument sort_by{};
  std::optional<ProfileKindArgument> kind;
  std::optional<std::string> kernel;
  std::optional<std::string> operation_contains;
  std::vector<std::uint32_t> tile;
  std::vector<std::uint32_t> phase;
  std::vector<dad_profile::MetadataFilter> metadata;
  std::optional<std::string> metadata_key;
  std::optional<std::uint64_t> at;
  std::size_t limit{};
  std::size_t samples{};
  bool json{};
};
struct MemoryInspect {
  Path profile;
  std::vector<std::uint16_t> tile;
};
struct PackageExtractTile {
  Path package;
  std::uint32_t physical_tile{};
  Path output;
};
struct PackageImportDadimg {
  Path image;
  Path manifest;
  Path output;
};
struct PackageElfDirectory {
  Path directory;
  Path output;
  std::uint32_t external_syncs{};
};
struct DeviceProbe {
  std::string device;
};
struct Load {
  Path package;
  Path bootloader;
  Path configuration;
  std::uint32_t final_mark{};
  std::optional<std::string> entry;
  std::vector<std::uint16_t> break_on_sync_tile;
  std::string device;
};
struct RunDiagnostic {
  Path package;
  Path bootloader;
  Path configuration;
  std::string binding;
  std::vector<std::size_t> slice;
  std::vector<std::uint16_t> break_on_sync_tile;
  std::string device;
};
struct RunOutput {
  Path package;
  Path bootloader;
  Path configuration;
  Path output;
  std::size_t page_size{};
  std::uint32_t page_offset{};
  std::size_t size{};
  std::optional<std::string> entry;
  std::string device;
};
struct HostRun {
  Path package;
  Path bootloader;
  Path configuration;
  std::string device;
  std::vector<std::pair<std::string, Path>> input;
  std::vector<std::pair<std::string, Path>> output;
  std::vector<std::string> calls;
};

using Command = std::variant<KernelCompile, ObjectInspect, ObjectLink, ExchangePlan, EncoderPlan, EncoderReference,
                             PackageInspect, ProfileInspect, ProfileRender, ProfileQuery, MemoryInspect,
                             PackageExtractTile, PackageImportDadimg, PackageElfDirectory, DeviceProbe, Load,
                             RunDiagnostic, RunOutput, HostRun>;

struct Arguments {
  Command command;
};

// The subcommand's command-line name ("kernel-compile", ...).
std::string_view command_name(const Command& command);

}  // namespace tessel
