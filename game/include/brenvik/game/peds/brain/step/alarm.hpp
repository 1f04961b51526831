#pragma once
// Spreading an alarm to the pedestrians around a point, moving freely away from a point, the lane
// direction behind a pedestrian, and the test that turns a wedged walker into Unstick.

#include <cstddef>
#include <optional>

#include "brenvik/game/peds/mod/peds_state.hpp"

namespace brenvik::game {

void alarm_peds_near(PedsState& state, const Vec3& point, float radius, bool frightening, bool by_player);
// True when the pedestrian was just put into Unstick.
bool check_stuck(PedsState& state, std::size_t index, float dt);
// The unit tangent (y 0) at the nearest open populated lane mark behind the pedestrian.
std::optional<Vec3> lane_direction_behind(const PedsState& state, std::size_t index);
// Leaves the lane and runs toward a waypoint away from `from` (x and z used) at `speed`.
void move_away_from(PedsState& state, std::size_t index, float dt, const FrameCollision* collision, const Vec3& from,
                    float speed);

}  // namespace brenvik::game
