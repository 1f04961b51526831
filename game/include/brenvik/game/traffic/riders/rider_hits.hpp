#pragma once
// Which riders are run over in a driving step: every rider against the traffic cars, the parts
// of the articulated bodies and the player's car, as rectangles in the x-z plane.

#include <cstddef>
#include <vector>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// The things that can run a rider over: one car state per car in car order, then one entry per
// articulated part (bodies in key order, parts in order) with its body's key beside it.
struct RiderHitObstacles {
  std::vector<CarStateRecord> entries;
  std::vector<std::uint32_t> part_keys;  // one per entry after the first `car_count`
  std::size_t car_count = 0;
};

// Fills the obstacle list from the state (its cars take the state's `car_states` list).
void rider_hit_obstacles(TrafficState& state, RiderHitObstacles& out);

// The player's car as an obstacle: its bounds' centre at its current pose, its forward axis and
// velocity, half its bounds' length and width.
CarStateRecord player_obstacle(const VehicleState& player);

// For each rider in order, the first obstacle (the list, then the player's car) within 1.5 m in
// height, in range, overlapping the rider's 0.3 m wide box and moving at least 1.5 m/s
// differently: one hit record per rider struck, in rider order.
void rider_hits(const TrafficState& state, const RiderHitObstacles& obstacles, const VehicleState* player,
                std::vector<RiderHit>& out);

}  // namespace brenvik::game::traffic
