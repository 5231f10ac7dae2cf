// The files the commands decode and encode: packages and profiles. A file
// that cannot be opened is reported by the system's error alone, without
// the path; the descriptor is closed on every path.
#pragma once

#include <expected>
#include <string>

#include "dad_common/file_io.hpp"
#include "dad_common/result.hpp"
#include "dad_package/application.hpp"
#include "tessel/command.hpp"
#include "tessel/error.hpp"

namespace tessel {

[[nodiscard]] std::expected<dad_package::Application, Error> read_package(const Path& path);

// Creates (or truncates) the output before encoding, so a package that fails
// validation leaves it empty.
[[nodiscard]] std::expected<void, Error> write_package(const dad_package::Application& application, const Path& path);

// `Profile` is a record with a static read(fd): the cycle or memory profile.
template <typename Profile>
[[nodiscard]] std::expected<Profile, Error> read_profile(const Path& path) {
  DAD_TRY_ASSIGN(auto file, dad_common::open_for_reading(path));
  DAD_TRY_ASSIGN(auto profile, Profile::read(file.get()));
  return profile;
}

// A path as result lines show it: invalid UTF-8 sequences become U+FFFD.
std::string display_path(const Path& path);

}  // namespace tessel
