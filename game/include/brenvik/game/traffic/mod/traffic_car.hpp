#pragma once
// One car of the traffic: how it moves, its order and route, and the timers and flags of the
// driving passes. The fields start as `new_traffic_car` sets them.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "brenvik/game/traffic/decide/car_id.hpp"
#include "brenvik/game/traffic/decide/driving_order.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/car_motion.hpp"

namespace brenvik::game::traffic {

// A lateral goal: active while `time` is above 0.
struct LateralGoal {
  float time = 0;
  float target = 0;  // a side (x 1.8 m) or an offset in metres, as the goal says
  bool operator==(const LateralGoal&) const = default;
};

struct LaneCandidate {
  static constexpr std::uint8_t required = 0, free = 1, none = 2;
  SegmentId target = 0;
  float age = 0;
  std::uint8_t urgent = 0;
  std::uint8_t kind = none;
  bool operator==(const LaneCandidate&) const = default;
};

// The lane a car must reach behind a junction (the end node of the lane before it).
struct LaneRequirement {
  std::uint32_t junction = 0;
  SegmentId lane = 0;
  bool operator==(const LaneRequirement&) const = default;
};

// Car modes.
inline constexpr std::uint8_t mode_ambient = 0, mode_police = 1, mode_mission = 2, mode_police_other = 3,
                              mode_placed = 4;

// The fields every kinematic driving step reads or writes, for the car itself or for the cars it
// meets, come first and together, so that a step touches as few cache lines of each car as it can;
// those only rare paths touch (spawning, bodies, pursuit, replanning) follow them.
struct alignas(64) TrafficCar {
  CarMotion motion;
  std::vector<SegmentId> route;  // route[0] is the current segment
  std::uint64_t model = 0;
  std::unique_ptr<ManoeuvreTrack> track;
  std::optional<float> hit_pause;  // seconds
  std::optional<float> stop_at;    // along the last route segment
  CarId id;
  float s = 0;
  float v = 0;
  float lateral = 0;
  float nudge = 0, nudge_rate = 0;
  Vec3 nudge_dir;
  LaneCandidate lane_candidate;
  float decision_distance = 0;
  float speed_factor = 1;
  float limit_factor = 1;
  float waiting = 0;
  LateralGoal lane_shift;
  LateralGoal side_shift;
  LateralGoal offset_shift;
  float lateral_speed = 0;
  float accel_filtered = 0;
  float launch_wait = 0;
  float wander_target = 0;
  float wander_left = 0;
  float wander_from = 0, wander_span = 0, wander_last = 0;
  float honk_timer = 0;
  float stall_timer = 0;
  float blink_period = 1;
  float blink_phase = 0;
  float lane_wish_timer = 0;
  float since_lane_change = 60;
  float lane_check_timer = 0;
  std::uint32_t lane_changes = 0;
  std::optional<LaneRequirement> lane_requirement;
  DrivingOrder order;
  std::uint8_t reserved = 0;
  std::uint8_t held = 0;
  std::uint8_t mode = mode_ambient;
  std::uint8_t committed = 0;
  std::uint8_t lights = 0;  // 0 off, 1 plus side, 2 minus side, 3 both
  std::uint8_t brake_lights = 0;
  std::uint8_t rider_held = 0;
  std::uint8_t lane_conflict = 0;

  std::uint8_t honked = 0;
  std::uint8_t kept = 0;
  std::uint8_t released = 0;
  std::uint32_t paint_index = 0;
  std::uint32_t paint = 0;
  float damage = 0;
  float since_hit = 10;
  float since_impact = 10;
  float stuck_time = 0;
  float replan_timer = 0;
  std::uint64_t route_cursor = 0;
  std::optional<double> wake;  // a reserved physical car is stepped until this clock time
  // Steps a parked physical car has stood still; one still long enough is not stepped (it sleeps)
  // until something moves it.
  std::uint32_t still_steps = 0;
  // A halted body just made, not yet put at its rest on its springs: the next drive step with a
  // world puts it there asleep, so that it neither rises on its springs nor is stepped.
  std::uint8_t unsettled = 0;
  std::optional<Vec3> pursuit_point;
  // The speed cap (m/s) of the pursuit point; the point's pursuit drives no faster.
  std::optional<float> pursuit_speed;
};

bool is_body(const TrafficCar& car);

// The kinematic pose of a car that has one (a lane point or an axle track); none for a body.
// Inline: the driving passes ask for the place and heading of every car they meet.
inline const KinematicPose* kinematic_pose_of(const TrafficCar& car) {
  if (const auto* point = std::get_if<LanePoint>(&car.motion)) return &point->pose;
  if (const auto* track = std::get_if<AxleTrack>(&car.motion)) return &track->pose;
  return nullptr;
}

}  // namespace brenvik::game::traffic
