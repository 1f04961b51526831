#pragma once
// Keeps the bicycle riders around the focus points: riders far out of sight go, and new ones
// are placed on cycle paths and quiet lanes near a focus point but out of view.

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// Riders wanted per focus point are taken as at most this many.
inline constexpr std::uint64_t rider_count_limit = 256;
// One pass makes at most this many placement tries.
inline constexpr std::uint64_t rider_try_limit = 1024;

// One pass (the traffic step runs it every 0.25 s with `rider_settings` present and traffic on).
// The first pass fills the area from 15 m out with up to four tries per wanted rider, later
// passes make three tries from 60 m out. A speed range with a non-finite or negative value
// places no rider (warned about once per state).
void populate_riders(TrafficState& state);

}  // namespace brenvik::game::traffic
