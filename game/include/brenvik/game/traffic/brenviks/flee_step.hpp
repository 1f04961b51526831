#pragma once
// One driving step of one fleeing car: its timers, its state (fleeing, giving up, stopping,
// ended), its target point and speed from the chase and the road ahead, its three-lane driving
// in mode 2, and the turn or push-through manoeuvres of a stuck car.

#include <optional>
#include <span>

#include "brenvik/game/traffic/brenviks/flee_planning.hpp"

namespace brenvik::game::traffic {

// The car's quantities for one step.
struct FleeCarView {
  Vec3 position;                   // the body's reference point
  float heading_x = 0, heading_z = 0;  // unit; zero when degenerate
  float forward_speed = 0;
  float half_width = 0, half_length = 0;
};

// The mode-2 lane driving: picks a lane among the three, moves the offset and returns the
// cruising speed (m/s).
float three_lane_speed(RoutePlan& plan, std::span<const Vec3> points, RoutePosition at, const FleeCarView& car,
                       const FleeChase& chase, std::span<const NearCar> near_cars, float dt);

// The manoeuvre logic of a car in state 0 without explicit controls: runs the manoeuvre in
// progress or, once stuck long enough, plans a turn or a push through.
void flee_manoeuvre_step(RoutePlan& plan, const std::optional<FleeCorridor>& corridor, const FleeCarView& car,
                         const FleeChase& chase, float dt);

// One step of a fleeing car at route position `at`; `look_ahead` = max(0.8 |forward speed| + 4,
// 5) metres. Reads BRENVIK_FLEE_EDGE for a mode-0 car.
void flee_car_step(RoutePlan& plan, std::span<const Vec3> points, RoutePosition at, const VehicleState& body,
                   float half_width, float half_length, float look_ahead, const FleeChase& chase,
                   std::span<const NearCar> near_cars, float dt);

}  // namespace brenvik::game::traffic
