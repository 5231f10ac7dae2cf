/*
 * Exercises parse_command_line through small helpers that feed it a fake ParserEnvironment built
 * from a map and then split the outcome into an accepted Command or a ParserExit. The tests cover
 * several areas: that every subcommand's variant reports its own name, that values and defaults
 * are filled, that refusals exit with 2 and carry "error: " plus a usage line on standard error,
 * that help and version exit with 0 on standard output, and how colour follows environment
 * variables and the terminal flag. The defaulted_fields table ties each argument that has a
 * default text to the Command field it fills. With it, an absent argument can be compared with the
 * same argument spelled out.
 */
#include "tessel/command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace tessel {
namespace {

// The lambda captures its own copy of the map, so the returned environment still works after the
// caller's map is gone; a name not in the map reads as unset, which is different from being set to
// "". Both terminal flags take the same value.
ParserEnvironment environment(std::map<std::string, std::string> variables = {}, bool terminal = false) {
  ParserEnvironment result;
  result.variable = [variables](const char* name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  result.stdout_terminal = terminal;
  result.stderr_terminal = terminal;
  return result;
}

ParseOutcome parse(std::vector<std::string> arguments, const ParserEnvironment& env = environment()) {
  return parse_command_line(arguments, env);
}

// On a refusal this records a non-fatal failure that shows the parser's standard error, then
// returns a default Record so the test can go on. On acceptance, std::get throws
// bad_variant_access if the command is of another variant than Record.
template <typename Record>
Record parsed(std::vector<std::string> arguments, const ParserEnvironment& env = environment()) {
  auto outcome = parse(std::move(arguments), env);
  if (auto* exit = std::get_if<ParserExit>(&outcome)) {
    ADD_FAILURE() << "refused: " << exit->standard_error;
    return Record{};
  }
  return std::get<Record>(std::get<Arguments>(outcome).command);
}

// The mirror of parsed: a parse that was accepted is recorded as a failure and yields a default
// ParserExit.
ParserExit exit_of(std::vector<std::string> arguments, const ParserEnvironment& env = environment()) {
  auto outcome = parse(std::move(arguments), env);
  if (auto* exit = std::get_if<ParserExit>(&outcome)) return *exit;
  ADD_FAILURE() << "accepted";
  return {};
}

// For each table entry, the variant that make() builds must name the same subcommand back, so the
// table and command_name cannot drift apart.
TEST(CommandLine, NamesEveryVariantAfterItsSubcommand) {
  for (const auto& subcommand : command_table()) {
    Command command = subcommand.make();
    EXPECT_EQ(command_name(command), subcommand.name);
  }
}

// "0x10", "16" and "+16" must all give 16. The second parse leaves out --base to check its default
// of 0x4c000, and mixes attached "=" forms with separate values.
TEST(CommandLine, BaseAcceptsHexDecimalAndPlus) {
  for (std::string text : {"0x10", "16", "+16"}) {
    auto link = parsed<ObjectLink>({"object-link", "a.o", "-o", "out", "--entry", "main", "--base", text});
    EXPECT_EQ(link.base, 16u) << text;
  }
  // "--symbol=x=1" splits first at the option's "=", then at the value's first "=", which gives
  // name "x" and value 1.
  auto link = parsed<ObjectLink>(
      {"object-link", "a.o", "b.o", "--output=out", "--entry=e", "--symbol", "start=0x40", "--symbol=x=1"});
  EXPECT_EQ(link.objects, (std::vector<Path>{"a.o", "b.o"}));
  EXPECT_EQ(link.output, Path("out"));
  EXPECT_EQ(link.base, 0x4c000u);
  EXPECT_EQ(link.symbol, (std::vector<std::pair<std::string, std::uint32_t>>{{"start", 64}, {"x", 1}}));
}

// A repeated --tile keeps its duplicates in the order given. "k=" sets an empty value, while
// "core" sets only a name, so its value stays unset.
TEST(CommandLine, FillsDefaultsAndKeepsRepeatedValuesInOrder) {
  auto query = parsed<ProfileQuery>({"profile-query", "p", "--tile", "3", "--tile", "3", "--limit", "0", "--kind",
                                     "idle", "--metadata", "k=", "--metadata", "core", "--group-by", "metadata"});
  EXPECT_EQ(query.tile, (std::vector<std::uint32_t>{3, 3}));
  EXPECT_EQ(query.limit, 0u);
  EXPECT_EQ(query.samples, 0u);
  EXPECT_EQ(query.kind, ProfileKindArgument::Idle);
  EXPECT_EQ(query.group_by, ProfileGroupArgument::Metadata);
  EXPECT_EQ(query.sort_by, ProfileSortArgument::PhaseCycles);
  ASSERT_EQ(query.metadata.size(), 2u);
  EXPECT_EQ(query.metadata[0].value, std::optional<std::string>(""));
  EXPECT_FALSE(query.metadata[1].value);
  EXPECT_FALSE(query.json);
  EXPECT_FALSE(query.at);

  // Flags left out here show the defaults: group-by kernel and limit 20.
  auto defaults = parsed<ProfileQuery>({"profile-query", "p", "--json", "--kind=synchronization", "--at", "7"});
  EXPECT_EQ(defaults.group_by, ProfileGroupArgument::Kernel);
  EXPECT_EQ(defaults.limit, 20u);
  EXPECT_TRUE(defaults.json);
  EXPECT_EQ(defaults.kind, ProfileKindArgument::Synchronization);
  EXPECT_EQ(defaults.at, 7u);

  auto output = parsed<RunOutput>({"run-output", "a", "b", "c", "-o", "out"});
  EXPECT_EQ(output.page_size, 4096u);
  EXPECT_EQ(output.page_offset, 0x40u);
  EXPECT_EQ(output.size, 4u);
  EXPECT_EQ(output.device, "/dev/dad0");
  EXPECT_FALSE(output.entry);
}

// Every argument with a default, by subcommand and long name, with a test of
// whether two parses agree on the field it fills.
using SameField = std::function<bool(const Command&, const Command&)>;

// Builds a comparator through a pointer to member, so one table can name fields of any Record
// type; std::get throws if either command is not a Record.
template <typename Record, typename Field>
SameField same(Field Record::*field) {
  return [field](const Command& left, const Command& right) {
    return std::get<Record>(left).*field == std::get<Record>(right).*field;
  };
}

struct DefaultedField {
  std::string_view subcommand;
  std::string_view option;
  SameField same;
};

// This must list every argument whose default_text is non-empty. find_if catches a missing row,
// and the count check at the end catches a row whose default text has gone from the table.
const DefaultedField defaulted_fields[] = {
    {"object-link", "base", same(&ObjectLink::base)},
    {"encoder-plan", "tiles", same(&EncoderPlan::tiles)},
    {"profile-query", "group-by", same(&ProfileQuery::group_by)},
    {"profile-query", "sort-by", same(&ProfileQuery::sort_by)},
    {"profile-query", "limit", same(&ProfileQuery::limit)},
    {"profile-query", "samples", same(&ProfileQuery::samples)},
    {"package-elf-directory", "external-syncs", same(&PackageElfDirectory::external_syncs)},
    {"device-probe", "device", same(&DeviceProbe::device)},
    {"load", "final-mark", same(&Load::final_mark)},
    {"load", "device", same(&Load::device)},
    {"run-diagnostic", "device", same(&RunDiagnostic::device)},
    {"run-output", "page-size", same(&RunOutput::page_size)},
    {"run-output", "page-offset", same(&RunOutput::page_offset)},
    {"run-output", "size", same(&RunOutput::size)},
    {"run-output", "device", same(&RunOutput::device)},
    {"host-run", "device", same(&HostRun::device)},
};

// The subcommand with a value for each required argument only; "1" reads as
// every kind of value.
std::vector<std::string> required_only(const SubcommandSpec& subcommand) {
  // Each required positional gets "1" and each required option gets "--name=1", which is enough to
  // reach the parser's defaults for everything else.
  std::vector<std::string> arguments{std::string(subcommand.name)};
  for (const ArgumentSpec& argument : subcommand.arguments) {
    if (!argument.required) continue;
    arguments.push_back(argument.form == ArgumentForm::Positional ? "1" : "--" + std::string(argument.long_name) + "=1");
  }
  return arguments;
}

// A refusal is reported as a failure and returns a default Command, so the comparisons that follow
// still run.
Command command_of(std::vector<std::string> arguments) {
  auto outcome = parse(arguments);
  if (auto* exit = std::get_if<ParserExit>(&outcome)) ADD_FAILURE() << "refused: " << exit->standard_error;
  auto* accepted = std::get_if<Arguments>(&outcome);
  return accepted ? std::move(accepted->command) : Command{};
}

// Each subcommand is parsed twice: once with only its required arguments, and once with each
// defaulted argument also given as "--name=default_text". The field that argument fills must then
// match, which ties the default text shown in help to the value actually used.
TEST(CommandLine, AbsentArgumentsTakeTheTablesDefaultTexts) {
  std::size_t defaults_seen = 0;
  for (const SubcommandSpec& subcommand : command_table()) {
    const std::vector<std::string> minimal = required_only(subcommand);
    const Command implicit = command_of(minimal);
    ASSERT_EQ(command_name(implicit), subcommand.name);
    for (const ArgumentSpec& argument : subcommand.arguments) {
      if (argument.default_text.empty()) continue;
      ++defaults_seen;
      auto field = std::ranges::find_if(defaulted_fields, [&](const DefaultedField& known) {
        return known.subcommand == subcommand.name && known.option == argument.long_name;
      });
      ASSERT_NE(field, std::end(defaulted_fields)) << subcommand.name << " --" << argument.long_name;
      // The default text given explicitly is what an absent argument holds.
      std::vector<std::string> spelled_out = minimal;
      // For example, with run-output's page-size this appends "--page-size=" followed by its
      // default text, and the parsed page_size must equal the 4096 left by the implicit parse.
      spelled_out.push_back("--" + std::string(argument.long_name) + "=" + std::string(argument.default_text));
      EXPECT_TRUE(field->same(implicit, command_of(spelled_out))) << subcommand.name << " --" << argument.long_name;
    }
  }
  // Each listed field still has its default text in the table.
  EXPECT_EQ(defaults_seen, std::size(defaulted_fields));
}

// The option is absent from the help text but still parses; each occurrence, whether its value is
// separate or attached, adds to the vector in order.
TEST(CommandLine, HiddenBreakOptionIsStillAccepted) {
  auto load = parsed<Load>({"load", "p", "b", "c", "--break-on-sync-tile", "5", "--break-on-sync-tile=6"});
  EXPECT_EQ(load.break_on_sync_tile, (std::vector<std::uint16_t>{5, 6}));
  EXPECT_EQ(load.final_mark, 0u);
  std::string help = subcommand_help(*find_subcommand("load"), false);
  EXPECT_EQ(help.find("break-on-sync-tile"), std::string::npos);
}

// Everything after "--", including a later "--sdk", becomes compiler flags. Without --sdk the SDK
// path comes from DUDUDU_SDK_ENABLED, and an explicit --sdk wins over it. If the variable is set
// but empty, the parse is refused with status 2.
TEST(CommandLine, KernelCompileTakesEverythingAfterTheSeparatorAsFlags) {
  auto compile = parsed<KernelCompile>({"kernel-compile", "k.c", "out", "--sdk", "/sdk", "--", "-O2", "--sdk", "x"});
  EXPECT_EQ(compile.flags, (std::vector<std::string>{"-O2", "--sdk", "x"}));
  EXPECT_EQ(compile.sdk, Path("/sdk"));
  EXPECT_FALSE(compile.name);

  auto env = environment({{"DUDUDU_SDK_ENABLED", "/env-sdk"}});
  EXPECT_EQ(parsed<KernelCompile>({"kernel-compile", "k.c", "out"}, env).sdk, Path("/env-sdk"));
  EXPECT_EQ(parsed<KernelCompile>({"kernel-compile", "k.c", "out", "--sdk=/own"}, env).sdk, Path("/own"));
  EXPECT_EQ(exit_of({"kernel-compile", "k.c", "out"}, environment({{"DUDUDU_SDK_ENABLED", ""}})).status, 2);
}

// --input splits at its first "=", so "a=b=c" names "a" with path "b=c"; the trailing positionals
// become calls, in order.
TEST(CommandLine, HostRunSplitsNamedPaths) {
  auto run = parsed<HostRun>({"host-run", "p", "b", "c", "--input", "a=b=c", "--output", "x=y", "one", "two"});
  EXPECT_EQ(run.input, (std::vector<std::pair<std::string, Path>>{{"a", "b=c"}}));
  EXPECT_EQ(run.output, (std::vector<std::pair<std::string, Path>>{{"x", "y"}}));
  EXPECT_EQ(run.calls, (std::vector<std::string>{"one", "two"}));
}

// A short option takes its value when it is attached directly ("-oplan.json") and also after "=".
// A value of 65535 still fits --tiles, and the three values after "--" are counted.
TEST(CommandLine, ShortOptionTakesAnAttachedValue) {
  EXPECT_EQ(parsed<EncoderPlan>({"encoder-plan", "-oplan.json"}).output, Path("plan.json"));
  EXPECT_EQ(parsed<EncoderPlan>({"encoder-plan", "-o=plan.json", "--tiles", "65535"}).tiles, 65535);
  EXPECT_EQ(parsed<ExchangePlan>({"exchange-plan", "--", "1", "2", "3"}).count, 3u);
}

struct Refusal {
  std::vector<std::string> arguments;
  std::string_view message;
};

// Messages are matched as substrings of standard error, which is why some start with ": " after
// the parser's own prefix.
TEST(CommandLine, RefusesWithTheArgumentAndTheValue) {
  const Refusal refusals[] = {
      {{"nope"}, "unrecognized subcommand 'nope'"},
      {{"--bogus"}, "unexpected argument '--bogus' found"},
      {{"load", "-V"}, "unexpected argument '-V' found"},
      {{"object-link", "a", "-o", "x", "--entry", "e", "--base", "0X10"},
       "invalid value '0X10' for '--base <BASE>': invalid digit found in string"},
      {{"object-link", "a", "-o", "x", "--entry", "e", "--base", "0x"},
       "invalid value '0x' for '--base <BASE>': cannot parse integer from empty string"},
      {{"run-output", "a", "b", "c", "-o", "x", "--page-offset", "0x100000000"},
       "'--page-offset <PAGE_OFFSET>': number too large to fit in target type"},
      {{"run-output", "a", "b", "c", "-o", "x", "--page-offset", "4294967296"},
       "'--page-offset <PAGE_OFFSET>': number too large to fit in target type"},
      {{"object-link", "a", "-o", "x", "--entry", "e", "--symbol", "=1"}, ": symbol name is empty"},
      {{"object-link", "a", "-o", "x", "--entry", "e", "--symbol", "s"}, ": expected NAME=VALUE"},
      {{"object-link", "a", "-o", "x", "--entry", "e", "--symbol", "s="}, ": cannot parse integer from empty string"},
      {{"host-run", "p", "b", "c", "--input", "=x", "call"}, ": expected non-empty NAME=PATH"},
      {{"host-run", "p", "b", "c", "--input", "x", "call"}, ": expected NAME=PATH"},
      {{"host-run", "p", "b", "c", "-o", "x=y", "call"}, "unexpected argument '-o' found"},
      {{"host-run", "p", "b", "c"}, "the following required arguments were not provided:\n  <CALLS>..."},
      {{"profile-query", "p", "--metadata", "=v"}, ": metadata filter name is empty"},
      {{"profile-query", "p", "--metadata="}, ": metadata filter name is empty"},
      {{"profile-query", "p", "--kind", "Compute"},
       "invalid value 'Compute' for '--kind <KIND>'\n  [possible values: compute, exchange, synchronization, idle]"},
      {{"profile-query", "p", "--limit", "1", "--limit", "2"},
       "the argument '--limit <LIMIT>' cannot be used multiple times"},
      {{"profile-query", "p", "--json", "--json"}, "the argument '--json' cannot be used multiple times"},
      {{"profile-query", "p", "--json=yes"}, "unexpected value 'yes' for '--json' found"},
      {{"profile-query", "p", "--limit", "-1"}, "a value is required for '--limit <LIMIT>' but none was supplied"},
      {{"profile-query", "p", "--limit"}, "a value is required for '--limit <LIMIT>' but none was supplied"},
      {{"profile-query", "p", "--limit=-1"}, "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"},
      {{"profile-query", "p", "q"}, "unexpected argument 'q' found"},
      {{"kernel-compile", "k.c", "out", "extra", "--sdk", "s"}, "unexpected argument 'extra' found"},
      {{"exchange-plan", "1", "65536", "3"}, "invalid value '65536' for '<RECEIVER>': 65536 is not in 0..=65535"},
      {{"profile-inspect", ""}, "invalid value '' for '<PROFILE>': a path must not be empty"},
      {{"encoder-plan"}, "the following required arguments were not provided:\n  --output <OUTPUT>"},
      {{"object-link"},
       "the following required arguments were not provided:\n  <OBJECTS>...\n  --output <OUTPUT>\n  --entry <ENTRY>"},
      {{"device-probe", "--device", "a\xff"}, "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 1"},
      {{"help", "nope"}, "unrecognized subcommand 'nope'"},
  };
  // Every refusal must give status 2, empty standard output, and standard error that begins with
  // "error: " and contains both the message and the usage line.
  for (const auto& refusal : refusals) {
    ParserExit exit = exit_of(refusal.arguments);
    EXPECT_EQ(exit.status, 2) << refusal.message;
    EXPECT_TRUE(exit.standard_output.empty());
    EXPECT_TRUE(exit.standard_error.starts_with("error: ")) << exit.standard_error;
    EXPECT_NE(exit.standard_error.find(refusal.message), std::string::npos) << exit.standard_error;
    EXPECT_NE(exit.standard_error.find("\nUsage: tessel"), std::string::npos) << exit.standard_error;
  }
}

// Help and version requests exit with 0 and write only to standard output, each starting with the
// text given.
TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  const std::pair<std::vector<std::string>, std::string_view> cases[] = {
      {{"-V"}, "tessel 0.1.0\n"},
      {{"--version"}, "tessel 0.1.0\n"},
      {{"--help"}, "Independent DAD compiler and runtime\n"},
      {{"help"}, "Independent DAD compiler and runtime\n"},
      {{"help", "load"}, "Usage: tessel load [OPTIONS] <PACKAGE> <BOOTLOADER> <CONFIGURATION>\n"},
      {{"load", "-h"}, "Usage: tessel load [OPTIONS] <PACKAGE> <BOOTLOADER> <CONFIGURATION>\n"},
      {{"encoder-reference", "--help"}, "Usage: tessel encoder-reference [OPTIONS]\n"},
      {{"help", "help"}, "Print this message or the help of the given subcommand(s)\n"},
      {{"help", "-h"}, "Print this message or the help of the given subcommand(s)\n"},
  };
  for (const auto& [arguments, start] : cases) {
    ParserExit exit = exit_of(arguments);
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(exit.standard_output.starts_with(start)) << exit.standard_output;
    EXPECT_TRUE(exit.standard_error.empty());
  }
  // A bare invocation prints the full program help to standard error, exactly, and exits with 2.
  ParserExit bare = exit_of({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.standard_error, program_help(false));
}

// Reading from the table: a non-empty NO_COLOR wins over everything, while an empty one is
// ignored. A non-empty CLICOLOR_FORCE turns colour on even without a terminal and over CLICOLOR=0.
// CLICOLOR=0 turns it off otherwise. On a terminal, TERM=dumb or no variable at all gives no
// colour, while xterm, CI (even when empty) or CLICOLOR=1 give colour.
TEST(CommandLine, ColourFollowsTheEnvironmentThenTheTerminal) {
  struct Case {
    std::map<std::string, std::string> variables;
    bool terminal;
    bool colour;
  };
  const Case cases[] = {
      {{}, false, false},
      {{{"TERM", "xterm"}}, true, true},
      {{{"TERM", "dumb"}}, true, false},
      {{}, true, false},
      {{{"CI", ""}}, true, true},
      {{{"CLICOLOR", "1"}}, true, true},
      {{{"CLICOLOR", "0"}, {"TERM", "xterm"}}, true, false},
      {{{"CLICOLOR_FORCE", "1"}}, false, true},
      {{{"CLICOLOR_FORCE", ""}}, false, false},
      {{{"CLICOLOR_FORCE", "1"}, {"CLICOLOR", "0"}}, false, true},
      {{{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}, {"TERM", "xterm"}}, true, false},
      {{{"NO_COLOR", ""}, {"TERM", "xterm"}}, true, true},
  };
  for (const auto& c : cases) EXPECT_EQ(parser_colour(environment(c.variables), c.terminal), c.colour);

  // With colour forced, the refusal starts with the bold red escape sequence before "error:";
  // NO_COLOR overrides the force, so no escape byte appears at all.
  ParserExit styled = exit_of({"nope"}, environment({{"CLICOLOR_FORCE", "1"}}));
  EXPECT_TRUE(styled.standard_error.starts_with("\x1b[1m\x1b[31merror:\x1b[0m")) << styled.standard_error;
  ParserExit plain = exit_of({"nope"}, environment({{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}));
  EXPECT_EQ(plain.standard_error.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace tessel
