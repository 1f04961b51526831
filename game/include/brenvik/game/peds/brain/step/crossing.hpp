#pragma once
// Crossing a road: waiting at the kerb until the lights hold every road the crossing cuts for
// long enough and no car is in the way, then walking the straight line to the next lane, hurrying,
// holding, stepping back or diving when a car comes.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "brenvik/game/peds/brain/step/brain.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"

namespace brenvik::game {

// The start of a crossing (the pedestrian's place on its lane, or its position without one) and
// its end (the entry of the target lane walked with sign `dir`, moved by the pedestrian's
// home_lat).
std::pair<Vec3, Vec3> crossing_points(const Ped& ped, std::uint32_t target_lane, float dir,
                                      const FootwayGraph& footways);
// Whether no car of the list stands within its size plus 0.3 m of the line a-b, or sweeps within
// its size plus 1.5 m of it in the next t + 1.5 s (x and z only). Cars with a value that is not
// finite are passed over.
bool road_clear(const Vec3& a, const Vec3& b, float t, std::span<const NearCar> cars);
// The seconds from `clock` (in 0.25 s steps, at most 96) until one of the non-zero light values
// lets its road move; 96 when none is set or none ever does.
float crossing_window(const std::array<std::uint8_t, 4>& signals, float clock);
// The same through the state's windows of that clock, so that every pedestrian and sub-step of a
// pedestrian step that asks for the same lights searches once.
float crossing_window_cached(PedsState& state, const std::array<std::uint8_t, 4>& signals, float clock);

HandlerEnd handle_wait_cross(const BrainCall& call);
HandlerEnd handle_cross(const BrainCall& call);

}  // namespace brenvik::game
