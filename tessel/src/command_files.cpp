#include "command_files.hpp"

#include "dad_common/text.hpp"

namespace tessel {

std::expected<dad_package::Application, Error> read_package(const Path& path) {
  auto file = dad_common::open_for_reading(path);
  if (!file) return std::unexpected(Error::from(file.error()));
  auto application = dad_package::Application::read(file->get());
  if (!application) return std::unexpected(Error::from(application.error()));
  return std::move(*application);
}

std::expected<void, Error> write_package(const dad_package::Application& application, const Path& path) {
  auto file = dad_common::create_for_writing(path);
  if (!file) return std::unexpected(Error::from(file.error()));
  auto written = application.write(file->get());
  if (!written) return std::unexpected(Error::from(written.error()));
  return {};
}

std::string display_path(const Path& path) { return dad_common::lossy_utf8(path.native()); }

}  // namespace tessel
