// The D600 timing and routing model. A physical tile number carries its raw
// column in bits 2-5 and its row in bits 6-10; the two halves of the array
// (raw columns 0-7 and 8-15) mirror each other, which the fold expresses.
// All arithmetic is signed 32-bit on small values and cannot overflow.
#include "dad_exchange/timing_model.hpp"

#include <cstdlib>

namespace dad_exchange {

namespace {

std::int32_t raw_column(std::uint32_t tile) { return static_cast<std::int32_t>((tile >> 2) & 0xF); }
std::int32_t fold(std::int32_t column) { return column <= 7 ? column : column ^ 0xF; }
std::int32_t half(std::int32_t column) { return column >> 3; }
std::int32_t row_of(std::uint32_t tile) { return static_cast<std::int32_t>((tile >> 6) & 0x1F); }
std::int32_t edge(std::int32_t column) { return column <= 7 ? column * 4 : (column * 4) ^ 0x3C; }

}  // namespace

std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination) {
  const std::int32_t source_raw = raw_column(source);
  const std::int32_t destination_raw = raw_column(destination);
  const std::int32_t source_mux = fold(source_raw) + (half(source_raw) ^ static_cast<std::int32_t>(source & 1));
  const std::int32_t base = (fold(destination_raw) - source_mux) * 6;
  const std::int32_t destination_lane = static_cast<std::int32_t>(destination & 3);
  const std::int32_t destination_half = half(destination_raw);
  std::int32_t addend = 0;
  if (destination_lane <= 1) {
    addend = destination_half == destination_lane ? 1 : 5;
  } else {
    addend = destination_half == static_cast<std::int32_t>(destination & 1) ? 2 : 4;
  }
  return base + addend;
}

std::uint32_t direction(std::uint32_t source, std::uint32_t destination) {
  return route_displacement(source, destination) >= 1 ? 1 : 2;
}

std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination) {
  const std::int32_t source_raw = raw_column(source);
  const std::int32_t destination_raw = raw_column(destination);
  const std::int32_t source_low = static_cast<std::int32_t>((source >> 2) & 7);
  const std::int32_t displacement = route_displacement(source, destination);
  const std::int32_t local = static_cast<std::int32_t>(((source >> 2) & 8) | ((source >> 3) & 3));
  const std::int32_t crossing = local - destination_raw + ((source_low >> 1) ^ 3);
  const bool same_region = ((source ^ destination) & 0x20) == 0;
  const std::int32_t turn = same_region ? source_low + 1 : 16 - source_low;
  const std::int32_t group_delta = (row_of(source) - row_of(destination)) * 2;
  return crossing + edge(source_raw) + turn - edge(destination_raw) + group_delta + std::abs(displacement) - 34;
}

}  // namespace dad_exchange
