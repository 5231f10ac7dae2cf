// The fixed timing and routing model of the D600 tile array, on physical
// tile numbers: how far a send travels across columns, which way it goes,
// and when it reaches the receiver's multiplexer.
#pragma once

#include <cstdint>

namespace dad_exchange {

// Signed column displacement of a route; over the D600 it lies in -47 to 47.
std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination);

// The direction code of a send to one receiver: 1 for a route of positive
// displacement, else 2. A send to several receivers uses 3.
std::uint32_t direction(std::uint32_t source, std::uint32_t destination);
inline constexpr std::uint32_t multicast_direction = 3;

// Cycles from a send's issue to its arrival at the receiver's multiplexer;
// over distinct D600 tiles it lies in -78 to 112.
std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination);

}  // namespace dad_exchange
