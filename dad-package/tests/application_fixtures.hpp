// Small applications shared by the package module's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "dad_package/application.hpp"

namespace dad_package::testing {

inline std::vector<std::uint8_t> bytes_of(std::size_t count, std::uint8_t fill) {
  return std::vector<std::uint8_t>(count, fill);
}

// Deterministic, incompressible bytes.
inline std::vector<std::uint8_t> noise(std::size_t count, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

// The smallest valid application: one tile with no segments.
inline Application minimal_application() {
  Application application;
  application.tiles.push_back(TileImage{});
  return application;
}

// Two tiles sharing a compressible code blob, each with data of its own, plus
// a binding, a host protocol, an entry point and a configuration write.
inline Application rich_application() {
  Application application;
  std::size_t code = application.add_blob(bytes_of(4096, 0));
  for (std::uint32_t tile : {3u, 7u}) {
    std::size_t data = application.add_blob(noise(100, tile));
    application.tiles.push_back(TileImage{tile, 0x4C010 + tile, 0, 0,
                                          {Segment{0x4C010, 0x1000, code, 0, 4096, 7},
                                           Segment{0x60000, 0x100, data, 0, 100, 7}}});
  }
  application.inputs.push_back(Binding{"x", "f32", {2, 3}, {RegionSlice{3, 0x70000, 0, 24}}});
  application.outputs.push_back(Binding{"y", "f32", {6}, {RegionSlice{7, 0x70000, 0, 24}}});
  application.weights.push_back(Binding{"w", "bf16", {}, {}});
  application.host_exchange = HostExchange{
      5, 1, 8, {HostPage{1, 4096}, HostPage{2, 8192}}, {2, 1}, {HostCall{"run", 9, 2, {HostSlice{2, 0, 0, 24}}, {HostSlice{2, 64, 0, 24}}}}};
  application.entry_points.push_back(EntryPoint{"main", 1, 3});
  application.device_config_writes.push_back(DeviceConfigWrite{0x3044, 0x800});
  return application;
}

}  // namespace dad_package::testing
