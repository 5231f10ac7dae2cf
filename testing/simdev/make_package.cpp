// simdev-package: builds the packages the device tests load, and checks the
// tile images the simulated device reassembled against a package.
//
//   simdev-package write OUT --tiles N [--sizes L1,L2,...] [--base ADDR]
//                  [--entry NAME:SYNCS]... [--config OFFSET=VALUE]...
//                  [--output NAME[:TILE:ADDRESS:SIZE]...]...
//                  [--startup-mark M] [--host-page INDEX:SIZE]... [--attach I,J,...]
//                  [--command PAGE:OFFSET] [--call NAME:COMMAND:PHASES]...
//                  [--in NAME:PAGE:PAGE_OFFSET:FILE_OFFSET:SIZE]... [--out ...]...
//   simdev-package check PACKAGE TILES_DIR
//
// Tile t is physical tile 2t+1 with one segment at --base (0x4C010) whose
// bytes depend on t; its length cycles through --sizes (2000). An output
// binding's slices follow each other in its file; --in and --out add a slice
// to the named --call given before them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "dad_package/application.hpp"

namespace {

std::uint32_t number(const std::string& text) {
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

std::vector<std::string> fields(const std::string& text, char separator) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= text.size();) {
    const auto end = std::min(text.find(separator, at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

dad_package::Binding binding(const std::string& value) {
  const auto f = fields(value, ':');
  dad_package::Binding b{f[0], "u32", {}, {}};
  std::uint64_t file_offset = 0;
  for (std::size_t i = 1; i + 2 < f.size(); i += 3) {
    b.slices.push_back({number(f[i]), number(f[i + 1]), file_offset, number(f[i + 2])});
    file_offset += number(f[i + 2]);
  }
  return b;
}

bool host_option(dad_package::HostExchange& host, const std::string& key, const std::string& value) {
  const auto f = fields(value, ':');
  if (key == "--startup-mark") {
    host.startup_mark = number(value);
  } else if (key == "--host-page" && f.size() == 2) {
    host.pages.push_back({number(f[0]), number(f[1])});
  } else if (key == "--attach") {
    for (const auto& index : fields(value, ',')) host.attach_order.push_back(number(index));
  } else if (key == "--command" && f.size() == 2) {
    host.command_page = number(f[0]);
    host.command_offset = number(f[1]);
  } else if (key == "--call" && f.size() == 3) {
    host.calls.push_back({f[0], number(f[1]), number(f[2]), {}, {}});
  } else if ((key == "--in" || key == "--out") && f.size() == 5) {
    for (auto& call : host.calls)
      if (call.name == f[0])
        (key == "--in" ? call.inputs : call.outputs)
            .push_back({number(f[1]), number(f[2]), number(f[3]), number(f[4])});
  } else {
    return false;
  }
  return true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "simdev-package: %s\n", message.c_str());
  return 2;
}

int write(int argc, char** argv) {
  if (argc < 3) return fail("write OUT --tiles N ...");
  std::size_t tiles = 64;
  std::uint32_t base = 0x4C010;
  std::vector<std::uint32_t> sizes;
  dad_package::Application app;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--tiles")
      tiles = number(value);
    else if (key == "--base")
      base = number(value);
    else if (key == "--sizes") {
      for (std::size_t at = 0; at <= value.size();) {
        const auto comma = std::min(value.find(',', at), value.size());
        sizes.push_back(number(value.substr(at, comma - at)));
        at = comma + 1;
      }
    } else if (key == "--entry") {
      const auto colon = value.find(':');
      app.entry_points.push_back(
          {value.substr(0, colon), 0, colon == std::string::npos ? 0 : number(value.substr(colon + 1))});
    } else if (key == "--config") {
      const auto equals = value.find('=');
      app.device_config_writes.push_back({number(value.substr(0, equals)), number(value.substr(equals + 1))});
    } else if (key == "--output") {
      app.outputs.push_back(binding(value));
    } else if (!host_option(app.host_exchange, key, value)) {
      return fail("unknown option " + key);
    }
  }
  if (sizes.empty()) sizes.push_back(2000);
  for (std::size_t t = 0; t < tiles; ++t) {
    const std::uint32_t size = sizes[t % sizes.size()];
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + t * 3 + (i >> 8));
    dad_package::TileImage tile;
    tile.physical_tile = static_cast<std::uint32_t>(2 * t + 1);
    tile.segments.push_back({base, size, app.add_blob(std::move(bytes)), 0, size, 7});
    app.tiles.push_back(std::move(tile));
  }
  const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return fail("cannot create output");
  auto written = app.write(fd);
  // The writes reported their own failures; a local file's close adds none.
  std::ignore = ::close(fd);
  return written ? 0 : fail(written.error().to_string());
}

// Each dumped tile must be the package's image, zero-extended to at least
// 16,692 bytes and then to whole 992-byte frame payloads.
int check(char** argv) {
  const int fd = ::open(argv[2], O_RDONLY);
  if (fd < 0) return fail("cannot open package");
  auto app = dad_package::Application::read(fd);
  // Read-only: nothing written can be lost on close.
  std::ignore = ::close(fd);
  if (!app) return fail(app.error().to_string());
  std::size_t mismatches = 0;
  for (const auto& tile : app->tiles) {
    auto image = app->tile_image(tile.physical_tile).value();
    const std::size_t padded = std::max<std::size_t>(image.size(), 16'692);
    image.resize((padded + 991) / 992 * 992, 0);
    std::ifstream in(std::string(argv[3]) + "/" + std::to_string(tile.physical_tile) + ".bin", std::ios::binary);
    const std::vector<std::uint8_t> dumped{std::istreambuf_iterator<char>(in), {}};
    if (dumped != image) {
      ++mismatches;
      std::printf("tile %u differs\n", tile.physical_tile);
    }
  }
  std::printf("tiles=%zu mismatches=%zu\n", app->tiles.size(), mismatches);
  return mismatches == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write") return write(argc, argv);
  if (mode == "check" && argc == 4) return check(argv);
  return fail("usage: simdev-package write OUT ... | check PACKAGE TILES_DIR");
}
