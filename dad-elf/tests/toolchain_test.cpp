// The toolchain runs the stand-in SDK under testing/sdk; its knobs make the
// tools fail at each step, so the order in which files appear is checked.
#include "dad_elf/toolchain.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.hpp"
#include "elf_builder.hpp"

namespace dad_elf {
namespace {

namespace fs = std::filesystem;

// Each status uses the wait-status layout: the exit code sits in bits 8 to 15, and the signal
// number sits in the low seven bits. 0x80 is the core-dump flag, so SIGABRT | 0x80 reads as signal
// 6 with "(core dumped)". Status 34 has no name in the expected texts, so only its number is
// printed.
TEST(ExitStatusText, NamesExitCodesAndSignals) {
  const struct {
    int status;
    const char* text;
  } cases[] = {
      {3 << 8, "exit status: 3"},       {255 << 8, "exit status: 255"},
      {SIGKILL, "signal: 9 (SIGKILL)"}, {SIGABRT | 0x80, "signal: 6 (SIGABRT) (core dumped)"},
      {SIGSYS, "signal: 31 (SIGSYS)"},  {34, "signal: 34"},
  };
  // EXPECT_EQ keeps going after a mismatch, so every failing case is reported, not just the first.
  for (const auto& c : cases) EXPECT_EQ(exit_status_text(c.status), c.text);
}

// run returns an expected. The error text tells apart three failures: a nonzero exit, death by a
// signal, and a child that could not be started at all.
TEST(RunChild, ReportsStartFailuresExitsAndSignals) {
  EXPECT_TRUE(run(ChildCommand{"/bin/sh", {"-c", "exit 0"}, std::nullopt}, "sh").has_value());
  auto exited = run(ChildCommand{"/bin/sh", {"-c", "exit 3"}, std::nullopt}, "sh");
  ASSERT_FALSE(exited.has_value());
  EXPECT_EQ(exited.error().to_string(), "tool failed: sh exited with exit status: 3");
  EXPECT_TRUE(exited.error().causes().empty());
  // $$ is the shell's own pid, so the shell kills itself with SIGTERM and the status is reported
  // as signal 15, not as an exit code.
  auto killed = run(ChildCommand{"/bin/sh", {"-c", "kill -s TERM $$"}, std::nullopt}, "sh");
  ASSERT_FALSE(killed.has_value());
  EXPECT_EQ(killed.error().to_string(), "tool failed: sh exited with signal: 15 (SIGTERM)");
  // A start failure surfaces errno 2 both in the text and as the single cause, while tool exits
  // above carry no causes.
  auto missing = run(ChildCommand{"/nonexistent/tool", {}, std::nullopt}, "tool");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
  // Passing -1 in the third field instead of nullopt makes the run fail with errno 9 before any
  // exit status exists.
  auto unredirected = run(ChildCommand{"/bin/sh", {"-c", "exit 0"}, -1}, "sh");
  ASSERT_FALSE(unredirected.has_value());
  EXPECT_EQ(unredirected.error().to_string(), "I/O error: Bad file descriptor (os error 9)");
}

// from_sdk only joins names under bin/ and sets the target, without touching the file system, so a
// nonexistent root still yields a Toolchain.
TEST(Toolchain, FromSdkJoinsPathsOnly) {
  const Toolchain toolchain = Toolchain::from_sdk("/no/such/sdk");
  EXPECT_EQ(toolchain.dudc, fs::path("/no/such/sdk/bin/dudc"));
  EXPECT_EQ(toolchain.dud_objdump, fs::path("/no/such/sdk/bin/dud-objdump"));
  EXPECT_EQ(toolchain.target, "dad21");
}

// Each test gets its own directory, named by process id and test name, so concurrent test
// processes and tests do not share files.
class CompileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("dad_elf_toolchain_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes leftovers from an earlier run that stopped before TearDown.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The source handed to compile is a small ELF object: one 4-byte .text section, the function
    // symbol kernel_main in it, and one Rela relocation. The default-arguments test expects
    // inspect to report kernel_main as the only defined symbol.
    elf_builder::ObjectBuilder builder;
    const auto text = builder.add_code(".text", {0, 0, 0, 0});
    builder.add_symbol({"kernel_main", 0, static_cast<std::uint16_t>(text), elf_builder::stt_func});
    builder.add_relocations(text, elf_builder::RelocationForm::Rela, {{0, 1, 4, 0}});
    write(dir / "kernel.cpp", builder.build());
    args_log = dir / "args";
    // The compiler tool writes its arguments here, one per line, for arguments() to read back. The
    // value is overwritten so that an inherited setting cannot redirect it.
    setenv("DUDC_ARGS_LOG", args_log.c_str(), 1);
  }
  void TearDown() override {
    // The environment is process-wide, so every control variable is cleared; otherwise a failure
    // setting from one test would reach the next.
    for (const char* name : {"DUDC_ARGS_LOG", "DUDC_FAIL", "DUD_OBJDUMP_FAIL", "DUD_OBJDUMP_EXTRACT"}) unsetenv(name);
    fs::remove_all(dir);
  }
  static void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // Opening truncates any existing file, and an empty vector leaves a zero-length file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // The tests compare the whole list after each of several compiles, so the log must hold only the
  // latest run's arguments.
  std::vector<std::string> arguments() const {
    std::ifstream in(args_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Uses no flags and the name "k" by default, writes to out under the test directory, and runs
  // the tools from the sdk directory under TESSEL_TESTING_DIR.
  std::expected<KernelArtifact, ElfError> compile(const std::vector<std::string>& flags = {},
                                                  const std::string& name = "k") {
    return Toolchain::from_sdk(fs::path(TESSEL_TESTING_DIR) / "sdk")
        .compile(dir / "kernel.cpp", dir / "out", name, flags);
  }
  fs::path dir;
  fs::path args_log;
};

// Outputs are the name plus .dkp, .o and .json in the output directory. The compiler gets the
// target, a default -O2, the source, and -o with the .dkp path.
TEST_F(CompileTest, ProducesTheThreeFilesWithDefaultArguments) {
  auto artifact = compile();
  ASSERT_TRUE(artifact.has_value()) << artifact.error().to_string();
  EXPECT_EQ(artifact->program, dir / "out" / "k.dkp");
  EXPECT_EQ(artifact->object, dir / "out" / "k.o");
  EXPECT_EQ(artifact->metadata, dir / "out" / "k.json");
  const std::string source = (dir / "kernel.cpp").string(), program = (dir / "out" / "k.dkp").string();
  EXPECT_EQ(arguments(), (std::vector<std::string>{"--target", "dad21", "-O2", source, "-o", program}));
  auto summary = artifact->inspect();
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->defined_symbols, std::vector<std::string>{"kernel_main"});
  EXPECT_TRUE(fs::file_size(artifact->metadata) > 0);
  EXPECT_TRUE(artifact->digest().has_value());
}

// Any flag beginning with "-O", bare "-O" included, suppresses the default, and user flags keep
// their order. "--O2" does not begin with "-O", so -O2 is still put in front of it.
TEST_F(CompileTest, OptimisationFlagsReplaceTheDefaultOnlyWithADashO) {
  const std::string source = (dir / "kernel.cpp").string(), program = (dir / "out" / "k.dkp").string();
  ASSERT_TRUE(compile({"-O3", "-g"}).has_value());
  EXPECT_EQ(arguments(), (std::vector<std::string>{"--target", "dad21", "-O3", "-g", source, "-o", program}));
  ASSERT_TRUE(compile({"-g", "-O"}).has_value());
  EXPECT_EQ(arguments(), (std::vector<std::string>{"--target", "dad21", "-g", "-O", source, "-o", program}));
  ASSERT_TRUE(compile({"--O2"}).has_value());
  EXPECT_EQ(arguments(), (std::vector<std::string>{"--target", "dad21", "-O2", "--O2", source, "-o", program}));
}

// The name is used unchanged as the file stem, so "" yields ".o", ".dkp" and ".json".
TEST_F(CompileTest, AnEmptyNameGivesHiddenFileNames) {
  auto artifact = compile({}, "");
  ASSERT_TRUE(artifact.has_value());
  EXPECT_EQ(artifact->object, dir / "out" / ".o");
  EXPECT_TRUE(fs::exists(dir / "out" / ".dkp"));
  EXPECT_TRUE(fs::exists(dir / "out" / ".json"));
}

// The output directory is created before the compiler runs, but a failed compile stops before the
// object and metadata steps. "signal:KILL" is reported as signal 9.
TEST_F(CompileTest, CompilerFailureCreatesNoOutputFiles) {
  setenv("DUDC_FAIL", "exit:4", 1);
  auto failed = compile();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "tool failed: dudc exited with exit status: 4");
  EXPECT_TRUE(fs::is_directory(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "out" / "k.o"));
  EXPECT_FALSE(fs::exists(dir / "out" / "k.json"));
  setenv("DUDC_FAIL", "signal:KILL", 1);
  EXPECT_EQ(compile().error().to_string(), "tool failed: dudc exited with signal: 9 (SIGKILL)");
}

// A 100-byte object is written in advance. After the failed extract step its size is 7, so
// extraction truncates the old object before it fails, and the metadata step never runs.
TEST_F(CompileTest, ExtractionFailureTruncatesTheObjectAndSkipsTheMetadata) {
  fs::create_directories(dir / "out");
  write(dir / "out" / "k.o", std::vector<std::uint8_t>(100, 'x'));
  setenv("DUD_OBJDUMP_FAIL", "extract:exit:2", 1);
  auto failed = compile();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "tool failed: dud-objdump extract exited with exit status: 2");
  EXPECT_EQ(fs::file_size(dir / "out" / "k.o"), 7u);  // the stand-in's partial output only
  EXPECT_FALSE(fs::exists(dir / "out" / "k.json"));
}

// Metadata runs after extraction, and a failure there leaves the object in place. The .json file
// is also expected to exist even though that step was killed.
TEST_F(CompileTest, MetadataFailureKeepsTheObject) {
  setenv("DUD_OBJDUMP_FAIL", "metadata:signal:TERM", 1);
  auto failed = compile();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "tool failed: dud-objdump metadata exited with signal: 15 (SIGTERM)");
  EXPECT_TRUE(fs::exists(dir / "out" / "k.o"));
  EXPECT_TRUE(fs::exists(dir / "out" / "k.json"));
}

// The tool writes an object that is not ELF. The ELF check comes after both files are written, so
// the metadata file is non-empty even though compile fails with a link error.
TEST_F(CompileTest, ANonElfObjectFailsAfterBothFilesWereWritten) {
  setenv("DUD_OBJDUMP_EXTRACT", "garbage", 1);
  auto failed = compile();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "link error: kernel object is not little-endian ELF32");
  EXPECT_TRUE(fs::file_size(dir / "out" / "k.json") > 0);
}

// Errors map from errno: a tool that is not present gives 2, an output directory below a regular
// file gives 20, and an output path that is itself a file gives 17.
TEST_F(CompileTest, MissingOrUnusableToolsAndDirectoriesAreIoErrors) {
  auto missing = Toolchain::from_sdk(dir / "nosdk").compile(dir / "kernel.cpp", dir / "out", "k", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "I/O error: No such file or directory (os error 2)");

  write(dir / "file", {});
  auto under_file = Toolchain::from_sdk(fs::path(TESSEL_TESTING_DIR) / "sdk")
                        .compile(dir / "kernel.cpp", dir / "file" / "out", "k", {});
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error().to_string(), "I/O error: Not a directory (os error 20)");
  auto is_file =
      Toolchain::from_sdk(fs::path(TESSEL_TESTING_DIR) / "sdk").compile(dir / "kernel.cpp", dir / "file", "k", {});
  ASSERT_FALSE(is_file.has_value());
  EXPECT_EQ(is_file.error().to_string(), "I/O error: File exists (os error 17)");

  // Deep missing parents are created.
  auto deep = Toolchain::from_sdk(fs::path(TESSEL_TESTING_DIR) / "sdk")
                  .compile(dir / "kernel.cpp", dir / "a" / "b" / "c", "k", {});
  // Creating the output directory builds every missing parent, like create_directories.
  EXPECT_TRUE(deep.has_value());
}

// After the object is removed, both calls fail with I/O errors. After an empty file is written,
// digest succeeds, so both read the file as it is at call time, not as it was at compile time.
TEST_F(CompileTest, DigestAndInspectReadTheObjectAfresh) {
  auto artifact = compile();
  ASSERT_TRUE(artifact.has_value());
  fs::remove(artifact->object);
  EXPECT_EQ(artifact->digest().error().to_string(), "I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(artifact->inspect().error().kind, ElfError::Kind::Io);
  write(artifact->object, {});
  // SHA-256 of no bytes.
  auto digest = artifact->digest();
  ASSERT_TRUE(digest.has_value());
  // Only the first and last of the 32 digest bytes are checked.
  EXPECT_EQ((*digest)[0], 0xe3);
  EXPECT_EQ((*digest)[31], 0x55);
}

}  // namespace
}  // namespace dad_elf
