// The command table. Each entry pairs an argument's command-line shape with
// a store function made from the record field and the value parser, so that
// adding an argument is one line here and one field in command.hpp. A
// default is stated here alone, as the text the parser stores through that
// same function when the argument is absent.
#include "tessel/command_table.hpp"

#include <array>

#include "tessel/value_parsers.hpp"

namespace tessel {

namespace {

// Only the pointer-to-member specialisation is defined, so a non-member argument fails to compile.
// store and set_flag use it to find, from the member pointer alone, which Command alternative to
// fetch and what type the field has.
template <typename>
struct MemberOf;
// Example: &ObjectLink::base gives Record = ObjectLink and Type = the declared type of base.
template <typename Struct, typename Field>
struct MemberOf<Field Struct::*> {
  using Record = Struct;
  using Type = Field;
};

// True only for std::vector of any element type. store uses it to append rather than assign, so
// each occurrence of a repeatable argument adds one element.
template <typename T>
inline constexpr bool is_list = false;
template <typename T>
inline constexpr bool is_list<std::vector<T>> = true;

// Parses the text, then writes the result into the Record alternative of command. It returns the
// parser's error text on refusal and std::nullopt on success. The command must already hold
// Traits::Record, as make<Record> produces for the same subcommand entry; otherwise std::get
// throws std::bad_variant_access.
template <auto Member, auto Parse>
std::optional<std::string> store(Command& command, std::string_view text) {
  using Traits = MemberOf<decltype(Member)>;
  // Parsing comes before the field is touched, so a refused value leaves the field as it was.
  auto value = Parse(text);
  // The parser's message is passed on unchanged, including the empty text that parse_choice
  // returns.
  if (!value) return std::move(value.error());
  auto& field = std::get<typename Traits::Record>(command).*Member;
  // For a list field, "--tile 3 --tile 5" yields {3, 5}. For any other field, a later occurrence
  // overwrites an earlier one, so the last value wins.
  if constexpr (is_list<typename Traits::Type>) {
    field.push_back(std::move(*value));
  } else {
    // When the field is a std::optional, this assignment engages it; fields never assigned keep
    // the value make<Record> gave them.
    field = std::move(*value);
  }
  return std::nullopt;
}

// Ignores the text and only ever stores true. An absent flag therefore keeps the field's
// value-initialised state from make.
template <auto Member>
std::optional<std::string> set_flag(Command& command, std::string_view) {
  using Traits = MemberOf<decltype(Member)>;
  std::get<typename Traits::Record>(command).*Member = true;
  return std::nullopt;
}

// An enumeration value by its exact command-line name; the parser words the
// refusal itself from the table's possible values.
template <typename Enum, const auto& Names>
[[nodiscard]] Parsed<Enum> parse_choice(std::string_view text) {
  // A linear, case-sensitive scan where the array position becomes the enumerator. For example,
  // "tile" at index 4 of group_names becomes static_cast<ProfileGroupArgument>(4). The enumerators
  // must therefore follow the array's order from zero.
  for (std::size_t i = 0; i < Names.size(); ++i) {
    if (Names[i] == text) return static_cast<Enum>(i);
  }
  return std::unexpected(std::string());
}

// Value-initialises Record and returns it as the matching Command alternative. This is the only
// place a command record is made, so its field initialisers are the starting state every store
// function writes into.
template <typename Record>
Command make() {
  return Record{};
}

// Fills only the four fields common to all forms; every other ArgumentSpec member keeps its
// default until a with_/as_ call changes it. Being constexpr, each table below is built at compile
// time.
constexpr ArgumentSpec argument(ArgumentForm form, std::string_view long_name, std::string_view value_name,
                                StoreValue store) {
  ArgumentSpec spec;
  spec.form = form;
  spec.long_name = long_name;
  spec.value_name = value_name;
  spec.store = store;
  return spec;
}
// A positional has no long name and is required unless the entry says otherwise.
constexpr ArgumentSpec positional(std::string_view value_name, StoreValue store) {
  return argument(ArgumentForm::Positional, {}, value_name, store).as_required();
}
constexpr ArgumentSpec option(std::string_view long_name, std::string_view value_name, StoreValue store) {
  return argument(ArgumentForm::Option, long_name, value_name, store);
}
// Builds the long-name option first and then adds the short letter, so both spellings share one
// store function.
constexpr ArgumentSpec option(char short_name, std::string_view long_name, std::string_view value_name,
                              StoreValue store) {
  auto spec = option(long_name, value_name, store);
  spec.short_name = short_name;
  return spec;
}
// A flag takes no value, so it has no value name; its store function receives text it does not
// use.
constexpr ArgumentSpec flag(std::string_view long_name, StoreValue store) {
  return argument(ArgumentForm::Flag, long_name, {}, store);
}
// A trailing argument has no long name and is always marked repeatable.
constexpr ArgumentSpec trailing(std::string_view value_name, StoreValue store) {
  return argument(ArgumentForm::Trailing, {}, value_name, store).as_repeatable();
}

// The device node of every device command.
constexpr std::string_view default_device = "/dev/dad0";

// The order of each names array must match its enumeration, because parse_choice turns the array
// index into the enumerator. The same array is given to with_values, so help text and parsing
// accept the same words.
constexpr std::array<std::string_view, 6> group_names = {"kind", "kernel", "operation", "phase", "tile", "metadata"};
constexpr std::array<std::string_view, 5> sort_names = {"phase-cycles", "work-cycles", "maximum-cycles", "samples",
                                                        "name"};
constexpr std::array<std::string_view, 4> kind_names = {"compute", "exchange", "synchronization", "idle"};

constexpr ArgumentSpec kernel_compile[] = {
    positional("SOURCE", store<&KernelCompile::source, parse_path>),
    positional("OUTPUT_DIRECTORY", store<&KernelCompile::output_directory, parse_path>),
    option("name", "NAME", store<&KernelCompile::name, parse_text>),
    option("sdk", "SDK", store<&KernelCompile::sdk, parse_path>).as_required().with_environment("DUDUDU_SDK_ENABLED"),
    trailing("FLAGS", store<&KernelCompile::flags, parse_text>),
};
constexpr ArgumentSpec object_inspect[] = {
    positional("OBJECT", store<&ObjectInspect::object, parse_path>),
};
// "--symbol" may repeat and each value is appended. The link handler lets a later value for the
// same name replace an earlier one. The base default "0x4c000" goes through parse_u32 exactly like
// typed input.
constexpr ArgumentSpec object_link[] = {
    positional("OBJECTS", store<&ObjectLink::objects, parse_path>).as_repeatable(),
    option('o', "output", "OUTPUT", store<&ObjectLink::output, parse_path>).as_required(),
    option("base", "BASE", store<&ObjectLink::base, parse_u32>).with_default("0x4c000"),
    option("entry", "ENTRY", store<&ObjectLink::entry, parse_text>).as_required(),
    option("symbol", "SYMBOL", store<&ObjectLink::symbol, parse_symbol>).as_repeatable(),
};
// "--output" has no default, so the field stays empty when absent; the handler then prints the
// plan to standard output instead of writing a file.
constexpr ArgumentSpec exchange_plan[] = {
    positional("SENDER", store<&ExchangePlan::sender, parse_decimal_u16>),
    positional("RECEIVER", store<&ExchangePlan::receiver, parse_decimal_u16>),
    positional("COUNT", store<&ExchangePlan::count, parse_decimal_u32>),
    option('o', "output", "OUTPUT", store<&ExchangePlan::output, parse_path>),
};
// The default tile count is the text "64", parsed by parse_decimal_u16 like any typed value.
constexpr ArgumentSpec encoder_plan[] = {
    option('o', "output", "OUTPUT", store<&EncoderPlan::output, parse_path>).as_required(),
    option("tiles", "TILES", store<&EncoderPlan::tiles, parse_decimal_u16>).with_default("64"),
};
// A default-constructed span has no elements, so "encoder-reference" accepts no arguments at all.
constexpr std::span<const ArgumentSpec> encoder_reference{};
constexpr ArgumentSpec package_inspect[] = {
    positional("PACKAGE", store<&PackageInspect::package, parse_path>),
};
constexpr ArgumentSpec profile_inspect[] = {
    positional("PROFILE", store<&ProfileInspect::profile, parse_path>),
};
constexpr ArgumentSpec profile_render[] = {
    positional("PROFILE", store<&ProfileRender::profile, parse_path>),
    option('o', "output", "OUTPUT", store<&ProfileRender::output, parse_path>).as_required(),
};
// Each choice option stores through parse_choice with the same array it lists through with_values.
// Defaults are given as names, for example "kernel", and resolve to enumerators through that
// parse.
constexpr ArgumentSpec profile_query[] = {
    positional("PROFILE", store<&ProfileQuery::profile, parse_path>).with_help("Cap'n Proto cycle profile to query"),
    option("group-by", "GROUP_BY", store<&ProfileQuery::group_by, parse_choice<ProfileGroupArgument, group_names>>)
        .with_values(group_names)
        .with_default("kernel")
        .with_help("Dimension used to aggregate matching samples"),
    option("sort-by", "SORT_BY", store<&ProfileQuery::sort_by, parse_choice<ProfileSortArgument, sort_names>>)
        .with_values(sort_names)
        .with_default("phase-cycles")
        .with_help("Ordering for aggregate rows"),
    option("kind", "KIND", store<&ProfileQuery::kind, parse_choice<ProfileKindArgument, kind_names>>)
        .with_values(kind_names)
        .with_help("Select only compute or exchange samples"),
    option("kernel", "KERNEL", store<&ProfileQuery::kernel, parse_text>).with_help("Select an exact kernel symbol"),
    option("operation-contains", "OPERATION_CONTAINS", store<&ProfileQuery::operation_contains, parse_text>)
        .with_help("Select operation labels containing this case-sensitive text"),
    option("tile", "TILE", store<&ProfileQuery::tile, parse_decimal_u32>)
        .as_repeatable()
        .with_help("Select a physical tile; repeat for multiple tiles"),
    option("phase", "PHASE", store<&ProfileQuery::phase, parse_decimal_u32>)
        .as_repeatable()
        .with_help("Select a scheduled phase; repeat for multiple phases"),
    option("metadata", "METADATA", store<&ProfileQuery::metadata, parse_metadata_filter>)
        .as_repeatable()
        .with_help("Require metadata NAME or NAME=VALUE; repeat to combine filters"),
    option("metadata-key", "METADATA_KEY", store<&ProfileQuery::metadata_key, parse_text>)
        .with_help("Metadata field used by --group-by metadata"),
    option("at", "AT", store<&ProfileQuery::at, parse_decimal_u64>)
        .with_help("Select samples active at this per-tile normalized cycle offset"),
    option("limit", "LIMIT", store<&ProfileQuery::limit, parse_word>)
        .with_default("20")
        .with_help("Maximum aggregate rows; zero means unlimited"),
    option("samples", "SAMPLES", store<&ProfileQuery::samples, parse_word>)
        .with_default("0")
        .with_help("Include this many longest matching samples with full metadata"),
    flag("json", set_flag<&ProfileQuery::json>).with_help("Emit a stable machine-readable JSON result"),
};
constexpr ArgumentSpec memory_inspect[] = {
    positional("PROFILE", store<&MemoryInspect::profile, parse_path>),
    option("tile", "TILE", store<&MemoryInspect::tile, parse_decimal_u16>).as_repeatable(),
};
constexpr ArgumentSpec package_extract_tile[] = {
    positional("PACKAGE", store<&PackageExtractTile::package, parse_path>),
    positional("PHYSICAL_TILE", store<&PackageExtractTile::physical_tile, parse_decimal_u32>),
    option('o', "output", "OUTPUT", store<&PackageExtractTile::output, parse_path>).as_required(),
};
constexpr ArgumentSpec package_import_dadimg[] = {
    positional("IMAGE", store<&PackageImportDadimg::image, parse_path>),
    positional("MANIFEST", store<&PackageImportDadimg::manifest, parse_path>),
    option('o', "output", "OUTPUT", store<&PackageImportDadimg::output, parse_path>).as_required(),
};
constexpr ArgumentSpec package_elf_directory[] = {
    positional("DIRECTORY", store<&PackageElfDirectory::directory, parse_path>),
    option('o', "output", "OUTPUT", store<&PackageElfDirectory::output, parse_path>).as_required(),
    option("external-syncs", "EXTERNAL_SYNCS", store<&PackageElfDirectory::external_syncs, parse_decimal_u32>)
        .with_default("1"),
};
constexpr ArgumentSpec device_probe[] = {
    option("device", "DEVICE", store<&DeviceProbe::device, parse_text>).with_default(default_device),
};
// "--break-on-sync-tile" is repeatable and hidden; "--final-mark" defaults to "0" and, like every
// default here, is parsed as text.
constexpr ArgumentSpec load[] = {
    positional("PACKAGE", store<&Load::package, parse_path>),
    positional("BOOTLOADER", store<&Load::bootloader, parse_path>),
    positional("CONFIGURATION", store<&Load::configuration, parse_path>),
    option("final-mark", "FINAL_MARK", store<&Load::final_mark, parse_decimal_u32>).with_default("0"),
    option("entry", "ENTRY", store<&Load::entry, parse_text>),
    option("break-on-sync-tile", "BREAK_ON_SYNC_TILE", store<&Load::break_on_sync_tile, parse_decimal_u16>)
        .as_repeatable()
        .as_hidden(),
    option("device", "DEVICE", store<&Load::device, parse_text>).with_default(default_device),
};
constexpr ArgumentSpec run_diagnostic[] = {
    positional("PACKAGE", store<&RunDiagnostic::package, parse_path>),
    positional("BOOTLOADER", store<&RunDiagnostic::bootloader, parse_path>),
    positional("CONFIGURATION", store<&RunDiagnostic::configuration, parse_path>),
    positional("BINDING", store<&RunDiagnostic::binding, parse_text>),
    option("slice", "SLICE", store<&RunDiagnostic::slice, parse_word>).as_repeatable(),
    option("break-on-sync-tile", "BREAK_ON_SYNC_TILE", store<&RunDiagnostic::break_on_sync_tile, parse_decimal_u16>)
        .as_repeatable()
        .as_hidden(),
    option("device", "DEVICE", store<&RunDiagnostic::device, parse_text>).with_default(default_device),
};
constexpr ArgumentSpec run_output[] = {
    positional("PACKAGE", store<&RunOutput::package, parse_path>),
    positional("BOOTLOADER", store<&RunOutput::bootloader, parse_path>),
    positional("CONFIGURATION", store<&RunOutput::configuration, parse_path>),
    option('o', "output", "OUTPUT", store<&RunOutput::output, parse_path>).as_required(),
    option("page-size", "PAGE_SIZE", store<&RunOutput::page_size, parse_word>).with_default("4096"),
    option("page-offset", "PAGE_OFFSET", store<&RunOutput::page_offset, parse_u32>).with_default("0x40"),
    option("size", "SIZE", store<&RunOutput::size, parse_word>).with_default("4"),
    option("entry", "ENTRY", store<&RunOutput::entry, parse_text>),
    option("device", "DEVICE", store<&RunOutput::device, parse_text>).with_default(default_device),
};
// Repeatable "--input" and "--output" options each append one named path. CALLS is a repeatable
// positional.
constexpr ArgumentSpec host_run[] = {
    positional("PACKAGE", store<&HostRun::package, parse_path>),
    positional("BOOTLOADER", store<&HostRun::bootloader, parse_path>),
    positional("CONFIGURATION", store<&HostRun::configuration, parse_path>),
    option("device", "DEVICE", store<&HostRun::device, parse_text>).with_default(default_device),
    option("input", "INPUT", store<&HostRun::input, parse_named_path>).as_repeatable(),
    option("output", "OUTPUT", store<&HostRun::output, parse_named_path>).as_repeatable(),
    positional("CALLS", store<&HostRun::calls, parse_text>).as_repeatable(),
};

// In the order of Command's variants, which is also the help order.
constexpr SubcommandSpec subcommands[] = {
    {"kernel-compile", kernel_compile, make<KernelCompile>},
    {"object-inspect", object_inspect, make<ObjectInspect>},
    {"object-link", object_link, make<ObjectLink>},
    {"exchange-plan", exchange_plan, make<ExchangePlan>},
    {"encoder-plan", encoder_plan, make<EncoderPlan>},
    {"encoder-reference", encoder_reference, make<EncoderReference>},
    {"package-inspect", package_inspect, make<PackageInspect>},
    {"profile-inspect", profile_inspect, make<ProfileInspect>},
    {"profile-render", profile_render, make<ProfileRender>},
    {"profile-query", profile_query, make<ProfileQuery>},
    {"memory-inspect", memory_inspect, make<MemoryInspect>},
    {"package-extract-tile", package_extract_tile, make<PackageExtractTile>},
    {"package-import-dadimg", package_import_dadimg, make<PackageImportDadimg>},
    {"package-elf-directory", package_elf_directory, make<PackageElfDirectory>},
    {"device-probe", device_probe, make<DeviceProbe>},
    {"load", load, make<Load>},
    {"run-diagnostic", run_diagnostic, make<RunDiagnostic>},
    {"run-output", run_output, make<RunOutput>},
    {"host-run", host_run, make<HostRun>},
};
// Catches a subcommand count that differs from Command's alternatives, but not a wrong order.
// command_name depends on the order matching.
static_assert(std::size(subcommands) == std::variant_size_v<Command>);

}  // namespace

// The span views a static array, so it stays valid for the whole program.
std::span<const SubcommandSpec> command_table() { return subcommands; }

// Exact-match linear search over the table; an unknown name returns nullptr.
const SubcommandSpec* find_subcommand(std::string_view name) {
  for (const auto& spec : subcommands) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Uses the variant index directly as the table position, so an ExchangePlan command, for example,
// yields the fourth entry's name, "exchange-plan".
std::string_view command_name(const Command& command) { return subcommands[command.index()].name; }

}  // namespace tessel
