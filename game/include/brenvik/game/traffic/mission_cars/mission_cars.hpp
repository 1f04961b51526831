#pragma once
// Mission cars: recorded paths place their cars near a reference point, drive them with a speed
// profile built from the path's speed events and replay the path's other events.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/game/traffic/decide/driving_order.hpp"
#include "brenvik/game/traffic/mission_cars/mission_path.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// The ground height below a point of the bubble's collision world, or none.
using GroundQuery = std::function<std::optional<float>(Vec3)>;

struct PathRoute {
  order::Route route;  // with a speed profile, one target speed per point
  bool ends_with_stop = false;
};

// The route from the path's points with `start` in place of the point at `start_index`; the
// first speed event of 0 (or below) ends it at that event's point.
PathRoute route_from_path(std::span<const Vec3> points, std::uint64_t start_index, Vec3 start,
                          std::span<const MissionPathEvent> events, float initial_speed, float cruise_speed);

// (Re)starts a placed path's car on its route from where the car stands; a path off drive mode
// halts its car.
void start_path_route(MissionPath& path, TrafficState& state);

// One tick: places the paths near `reference` (x and z), replays their events as their cars
// advance and returns the events of the tick after the state's pending ones.
std::vector<MissionCarEvent> mission_cars_step(MissionState& missions, TrafficState& state, Vec3 reference,
                                               const GroundQuery& ground);

}  // namespace brenvik::game::traffic
