// Compilation is three tools run one after another. Each output file is
// created only once the step before it succeeded, and nothing is removed
// on failure, so a failed build leaves exactly what its tools made.
#include "dad_elf/toolchain.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "child_process.hpp"
#include "dad_common/file_io.hpp"
#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"
#include "dad_common/sha256.hpp"
#include "dad_common/text.hpp"

namespace dad_elf {

namespace log = dad_common::log;

namespace {

std::string display(const std::filesystem::path& path) { return dad_common::lossy_utf8(path.native()); }

// stat follows symbolic links, so a link to a directory counts as one, and any stat failure reads
// as not a directory.
bool path_is_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir, creating missing parents on ENOENT; an existing directory is fine,
// anything else reports the errno of the mkdir that failed.
[[nodiscard]] std::expected<void, dad_common::IoError> make_directory_tree(const std::filesystem::path& path) {
  // Only a caller's empty path reaches this, because the recursion below stops before passing an
  // empty parent.
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  // errno is saved at once, since the stat in path_is_directory may overwrite it before it is
  // reported.
  int error = errno;
  if (error != ENOENT) {
    // EEXIST on a directory, including one another process just made, succeeds; an existing file
    // reports the mkdir's own errno.
    if (path_is_directory(path)) return {};
    return std::unexpected(dad_common::io_error_from_errno(error));
  }
  const std::filesystem::path parent = path.parent_path();
  // For a bare relative name the parent is empty, and for "/" it is the path itself; nothing
  // further up can be made, so the ENOENT stands.
  if (parent.empty() || parent == path) return std::unexpected(dad_common::io_error_from_errno(error));
  DAD_TRY(make_directory_tree(parent));
  // A second mkdir once the parents exist; if it fails because someone else created the directory
  // meanwhile, the check below still succeeds.
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  error = errno;
  if (path_is_directory(path)) return {};
  return std::unexpected(dad_common::io_error_from_errno(error));
}

// Any flag starting with "-O" counts, so "-O0" or "-Os" also keeps the default "-O2" out.
bool has_optimisation_flag(const std::vector<std::string>& flags) {
  for (const std::string& flag : flags) {
    if (flag.starts_with("-O")) return true;
  }
  return false;
}

// Runs a tool with its standard output going into a new (or truncated)
// file, which is closed when the tool is done.
[[nodiscard]] std::expected<void, ElfError> run_into(const std::filesystem::path& program,
                                                     std::vector<std::string> arguments,
                                                     const std::filesystem::path& output, const std::string& name) {
  // The file is created or truncated before the tool starts, and its descriptor closes when `file`
  // leaves scope after run returns.
  DAD_TRY_ASSIGN(const dad_common::FileDescriptor file, dad_common::create_for_writing(output));
  return run(ChildCommand{program, std::move(arguments), file.get()}, name);
}

}  // namespace

Toolchain Toolchain::from_sdk(const std::filesystem::path& sdk) {
  return Toolchain{sdk / "bin" / "dudc", sdk / "bin" / "dud-objdump", "dad21"};
}

std::expected<KernelArtifact, ElfError> Toolchain::compile(const std::filesystem::path& source,
                                                           const std::filesystem::path& output_directory,
                                                           const std::string& name,
                                                           const std::vector<std::string>& flags) const {
  log::info(log_target, "compiling kernel",
            {{"source", log::display(display(source))}, {"name", log::text(name)}, {"target", log::display(target)}});
  DAD_TRY(make_directory_tree(output_directory));
  KernelArtifact artifact{output_directory / (name + ".dkp"), output_directory / (name + ".o"),
                          output_directory / (name + ".json")};

  std::vector<std::string> arguments{"--target", target};
  // The default goes before the caller's flags, so it appears only when none of them sets a level.
  if (!has_optimisation_flag(flags)) arguments.push_back("-O2");
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  arguments.insert(arguments.end(), {source.string(), "-o", artifact.program.string()});
  // dudc gets no output descriptor here; it writes the program itself through "-o".
  DAD_TRY(run(ChildCommand{dudc, std::move(arguments), std::nullopt}, "dudc"));

  // Both dud-objdump steps read the program dudc just wrote: one extracts the object, the other
  // the metadata.
  DAD_TRY(
      run_into(dud_objdump, {"extract", target, artifact.program.string()}, artifact.object, "dud-objdump extract"));
  DAD_TRY(run_into(dud_objdump, {"metadata", target, artifact.program.string()}, artifact.metadata,
                   "dud-objdump metadata"));

  // The summary is discarded; an object that inspect_object refuses makes compile fail, with every
  // file still on disk.
  DAD_TRY(artifact.inspect());
  log::info(
      log_target, "kernel artifact created",
      {{"object", log::display(display(artifact.object))}, {"metadata", log::display(display(artifact.metadata))}});
  return artifact;
}

std::expected<dad_common::Digest, ElfError> KernelArtifact::digest() const {
  // The digest covers the extracted object file, not the program or the metadata.
  DAD_TRY_ASSIGN(const std::vector<std::uint8_t> bytes, dad_common::read_file(object));
  return dad_common::sha256(bytes);
}

std::expected<ObjectSummary, ElfError> KernelArtifact::inspect() const {
  DAD_TRY_ASSIGN(const std::vector<std::uint8_t> bytes, dad_common::read_file(object));
  return inspect_object(bytes);
}

}  // namespace dad_elf
