// The SDK's kernel compiler and object dumper, driven as child processes to
// turn one kernel source into a kernel artifact.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "dad_common/sha256.hpp"
#include "dad_elf/elf_error.hpp"
#include "dad_elf/object_summary.hpp"

namespace dad_elf {

// The three files of one compiled kernel; they stay on disk.
struct KernelArtifact {
  std::filesystem::path program;   // NAME.dkp
  std::filesystem::path object;    // NAME.o
  std::filesystem::path metadata;  // NAME.json

  // SHA-256 of the object file, read afresh.
  [[nodiscard]] std::expected<dad_common::Digest, ElfError> digest() const;
  // The summary of the object file, read afresh.
  [[nodiscard]] std::expected<ObjectSummary, ElfError> inspect() const;
};

struct Toolchain {
  std::filesystem::path dudc;
  std::filesystem::path dud_objdump;
  std::string target;

  // SDK/bin/dudc and SDK/bin/dud-objdump for "dad21"; touches no file.
  static Toolchain from_sdk(const std::filesystem::path& sdk);

  // Compiles, extracts the object and the metadata, and checks the object.
  // Files made before a failure stay where they are.
  [[nodiscard]] std::expected<KernelArtifact, ElfError> compile(const std::filesystem::path& source,
                                                                const std::filesystem::path& output_directory,
                                                                const std::string& name,
                                                                const std::vector<std::string>& flags) const;
};

}  // namespace dad_elf
