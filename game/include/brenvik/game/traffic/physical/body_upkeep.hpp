#pragma once
// What the driving step does with a physical car after its body has been stepped: its impact,
// speed and timers, its sideways shift, the end of its hit pause, its progress along a point
// route, keeping its lanes under the body, and giving up when it is stuck or overturned.

#include <cstddef>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// A fleeing car remembers at most this many recent contact points.
inline constexpr std::size_t max_hit_marks = 8;

// The upkeep of the physical car at `index` after its body step; a kinematic car is left as it
// is. Draws the generator once when an ambient car's hit pause ends. Stops the process on an
// index out of range or an empty lane route.
void after_body_step(TrafficState& state, std::size_t index);

}  // namespace brenvik::game::traffic
