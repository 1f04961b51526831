#pragma once
// The per-car functions of the driving step: moving along the route, points ahead of the car,
// its forward axis, whether it drives at all, the drift within the lane and the easing across
// after a lane-changing connector. Each touches only its car (and the generator it is given).

#include <optional>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/traffic_car.hpp"

namespace brenvik::game::traffic {

// Adds ds to `s`, moving onto the following segments; none (s at the end) when the route is used
// up. Leaving a segment clears `waiting`, and `committed` when the new segment is no lane. Stops
// the process on an empty route.
std::optional<SegmentId> advance_on_route(TrafficCar& car, const RoadGraph& graph, float ds);

// The smooth frame x metres ahead (or behind) along the route, extended straight beyond both ends.
SegmentPlace car_lane_point(const TrafficCar& car, const RoadGraph& graph, float x);
// The polyline point max(x, 0) ahead, held at the end of the route.
SegmentPlace car_route_point(const TrafficCar& car, const RoadGraph& graph, float x);

// Inline, as kinematic_pose_of: the passes ask for the place and heading of every car they meet.
// (0, 0, 1) turned by the body's orientation or the kinematic pose's rotation.
inline Vec3 car_forward(const TrafficCar& car) {
  if (const KinematicPose* pose = kinematic_pose_of(car)) return rotate(pose->rotation, Vec3{0, 0, 1});
  const auto& body = std::get<Body>(car.motion);
  return body.state ? rotate(body.state->orientation, Vec3{0, 0, 1}) : Vec3{0, 0, 1};
}
// The car's position: the body's centre of mass for a physics car, else the pose's.
inline Vec3 car_position(const TrafficCar& car) {
  if (const KinematicPose* pose = kinematic_pose_of(car)) return pose->position;
  const auto& body = std::get<Body>(car.motion);
  return body.state ? body.state->position : Vec3{};
}

// Placed cars never drive; police cars unless halted; mission cars once released or unless
// halted; every other car always.
bool car_is_active(const TrafficCar& car);

inline bool goal_active(const LateralGoal& goal) { return goal.time > 0; }
inline bool any_lateral_goal(const TrafficCar& car) {
  return goal_active(car.lane_shift) || goal_active(car.side_shift) || goal_active(car.offset_shift);
}

// Drifts `lateral` towards a target redrawn every 10..30 m, within 1.1 m of the lane line.
void lane_wander(TrafficCar& car, core::XorShift64Star& rng, float ds, bool enabled);

// Keeps a car on its old lane's line through a lane-changing connector, then eases the nudge
// out with a spring over distance. x: the look-ahead (the front axle), k: the step's seconds.
void lane_change_offset(TrafficCar& car, const RoadGraph& graph, float x, float ds, float k);

}  // namespace brenvik::game::traffic
