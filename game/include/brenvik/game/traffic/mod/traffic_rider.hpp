#pragma once
// A bicycle rider of the traffic, moved along lanes and cycle paths.

#include <cstdint>
#include <vector>

#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::game::traffic {

struct TrafficRider {
  std::vector<SegmentId> path;  // path[0] is the rider's segment; never empty, at most 32
  std::uint32_t id = 0;
  float s = 0;
  float v = 0;
  float desired_speed = 0;
  float offset = 0;  // from the centre line, along the rider normal
  float waiting = 0;
  float stopped_time = 0;
  Vec3 position;
  Vec3 direction;  // horizontal, unit
  Vec3 velocity;
  float heading_rate = 0;
  float lean = 0;
  float steer = 0;
  float crank_angle = 0;
  float wheel_angle = 0;
  float foot_down = 0;
  float foot_side = 1;
  std::uint32_t seed = 0;
  float pass_target = 0;
  float pass_timer = 0;
  std::uint8_t committed = 0;
  std::uint8_t pedalling = 0;
  std::uint8_t braking = 0;
  bool operator==(const TrafficRider&) const = default;
};

// What a rider run over reports: the rider's values and the obstacle's.
struct RiderHit {
  std::uint64_t obstacle_kind = 0;  // 0 the player's car, 1 an obstacle list entry
  std::uint64_t obstacle_index = 0;
  std::uint32_t rider = 0;
  Vec3 position, direction, velocity;
  float lean = 0, steer = 0, crank_angle = 0, wheel_angle = 0;
  float foot_down = 0, foot_side = 0;
  std::uint32_t seed = 0;
  std::uint8_t pedalling = 0, braking = 0;
  Vec3 obstacle_velocity;
  float relative_speed = 0;
  bool operator==(const RiderHit&) const = default;
};

}  // namespace brenvik::game::traffic
