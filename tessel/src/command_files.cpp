// The commands' package files, read and written through one owning
// descriptor each, and paths as result lines show them.
#include "command_files.hpp"

#include "dad_common/text.hpp"

namespace tessel {

std::expected<dad_package::Application, Error> read_package(const Path& path) {
  DAD_TRY_ASSIGN(auto file, dad_common::open_for_reading(path));
  DAD_TRY_ASSIGN(auto application, dad_package::Application::read(file.get()));
  return application;
}

std::expected<void, Error> write_package(const dad_package::Application& application, const Path& path) {
  DAD_TRY_ASSIGN(auto file, dad_common::create_for_writing(path));
  DAD_TRY(application.write(file.get()));
  return {};
}

std::string display_path(const Path& path) { return dad_common::lossy_utf8(path.native()); }

}  // namespace tessel
