#pragma once
// The fleeing car's planning: the corridor of the road ahead, short predicted drives (rollouts)
// of the car against the corridor's obstacles and cars, the choice of lateral offset and pace,
// the speed limit before corners and the turn tries of a stuck car. Pure functions of their
// inputs; only `corridor_offset_step` changes the plan.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/game/traffic/brenviks/flee_rules.hpp"
#include "brenvik/game/traffic/decide/route_plan.hpp"
#include "brenvik/game/traffic/brenvik/route_geometry.hpp"
#include "brenvik/game/vehicle/car/state.hpp"

namespace brenvik::game::traffic {

struct CorridorSample {
  float x = 0, z = 0;
  float axis_x = 0, axis_z = 0;  // unit, towards the route's second edge
  float left = 0, right = 0;     // widths either side
};
struct CorridorObstacle {
  float x = 0, z = 0;
  std::uint64_t sample = 0;  // the nearest sample
  float radius = 0;
  bool soft = false;
};
// A car in the corridor: it moves along its velocity and brakes at 3 m/s^2 to a stop.
struct MovingBox {
  float x = 0, z = 0;
  float vx = 0, vz = 0;
  float hx = 0, hz = 1;  // unit heading
  float half_width = 0, half_length = 0;
};
struct PlanningParams {
  float half_width = 0, half_length = 0;
  float wheelbase = 1.5f;
  float max_steer = 0;        // radians
  float max_lateral = 0;      // m/s^2
  float steer_allowance = 0;  // radians beyond the lateral-acceleration limit
  float accel = 3.0f;
  float brake = 0;  // m/s^2
};
// A pose of the car in x and z with its unit heading.
struct PlanPose {
  float x = 0, z = 0;
  float hx = 0, hz = 1;
};
struct StartState {
  PlanPose pose;
  float speed = 0;
  float curvature = 0;
  float offset = 0;
};
struct FleeCorridor {
  std::vector<CorridorSample> samples;  // one a metre from the car's route position
  std::vector<CorridorObstacle> obstacles;  // by sample
  std::vector<MovingBox> cars;
  PlanningParams params;
  StartState start;
};

struct OffsetCandidate {
  float offset = 0;        // metres from the route line
  float lateral_rate = 0;  // m/s
  float pace = 1;          // scales the look-ahead
  float target_speed = 0;  // m/s
};

struct ContactRecord {
  static constexpr std::uint8_t obstacle = 0, car = 1, none = 2;
  float time = 0, distance = 0, other_speed = 0;
  std::uint8_t kind = none;
  bool present() const { return kind != none; }
};
struct RolloutResult {
  std::uint64_t sample = 0;
  float x = 0, z = 0;
  ContactRecord margin;   // the clearance first fell below its safety margin
  ContactRecord contact;  // the first touch; it ends the rollout
  ContactRecord soft;     // the first touch of a soft obstacle
};

// What was already too close at a pose: obstacles within 0.75 m (index, clearance) and every
// car's separation.
struct StartClearances {
  std::vector<std::pair<std::size_t, float>> obstacles;
  std::vector<float> cars;
};

// The boxes a rollout or a turn try meets.
struct PlanBoxes {
  std::span<const CorridorObstacle> obstacles;
  std::span<const MovingBox> cars;
};

struct BoxGap {
  float gap = 0;  // negative when the boxes overlap
  float vx = 0, vz = 0;
};

// The body values the planner reads.
PlanningParams planning_params(const VehicleState& body, float half_width, float half_length);

std::optional<FleeCorridor> build_flee_corridor(const RoutePlan& plan, std::span<const Vec3> points,
                                                RoutePosition at, const VehicleState& body, float half_width,
                                                float half_length, std::span<const NearCar> near_cars);

// The clearance of an obstacle to the car's box at a pose (negative inside, less its radius).
float obstacle_clearance(const PlanningParams& params, PlanPose pose, const CorridorObstacle& obstacle);
BoxGap box_gap_at(float x, float z, float axis_x, float axis_z, float half_width, float half_length,
                  const MovingBox& box, float t);
StartClearances start_clearances(PlanBoxes boxes, const PlanningParams& params, PlanPose pose);

RolloutResult rollout(std::span<const CorridorSample> samples, PlanBoxes boxes, const StartClearances& clearances,
                      const PlanningParams& params, const StartState& start, const OffsetCandidate& candidate,
                      float horizon);

struct TurnTry {
  float distance = 0;
  PlanPose pose;
};
TurnTry try_turn(PlanBoxes boxes, const StartClearances& clearances, const PlanningParams& params, PlanPose pose,
                 bool reverse, float steer, float length);

struct OffsetChoice {
  float offset = 0;
  float pace = 1;
  float cap = 0;  // m/s; +infinity for none
  bool blocked_static = false;
  bool blocked_moving = false;
};
std::optional<OffsetChoice> choose_lateral_offset(const RoutePlan& plan, const FleeCorridor& corridor, float left,
                                                  float right, float speed);

struct OffsetStep {
  float pace = 1;
  float cap = 0;
  bool blocked_static = false;
  bool blocked_moving = false;
};
// Moves the plan's lateral offset towards the chosen one (3 m/s) within the road's widths at the
// car, each at most its limit.
OffsetStep corridor_offset_step(RoutePlan& plan, const FleeCorridor& corridor, std::span<const Vec3> points,
                                RoutePosition at, float left_limit, float right_limit, float speed, float dt);

// The speed that still makes the corners ahead (+infinity when none limits).
float curve_speed_limit(std::span<const Vec3> points, std::uint64_t piece, float fraction, float speed,
                        float corner_accel, float brake_decel);

}  // namespace brenvik::game::traffic
