#pragma once
// The plan of a fleeing car: the route's clear zones, road edges and junction holds, and the
// state the fleeing-car driving keeps while it runs. A default plan holds every field's initial
// value; equality is field by field (IEEE equality for floats).

#include <cstdint>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "brenvik/game/traffic/decide/drive_input.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game::traffic {

// A circle (y is 0) in which no new traffic may appear while it lies ahead of the car.
struct ClearZone {
  float x = 0, y = 0, z = 0, radius = 0;
  bool operator==(const ClearZone&) const = default;
};

// The two road edge points beside one route point (y is 0).
struct PointEdges {
  Vec3 first;
  Vec3 second;
  bool operator==(const PointEdges&) const = default;
};

// The arms (a mask over the node's arm slots) the route holds at a junction, by node id.
struct JunctionHold {
  std::uint16_t node = 0;
  std::uint32_t arms = 0;
  bool operator==(const JunctionHold&) const = default;
};

struct AheadObstacle {
  float x = 0, y = 0, z = 0;
  float size = 0;
  std::uint8_t kind = 0;
  bool operator==(const AheadObstacle&) const = default;
};

struct HitMark {
  float x = 0, y = 0, z = 0;
  float age = 0;
  bool operator==(const HitMark&) const = default;
};

struct ManoeuvreChoice {
  std::uint8_t reverse = 0;
  float steer = 0;
  bool operator==(const ManoeuvreChoice&) const = default;
};

namespace manoeuvre {
struct None {
  bool operator==(const None&) const = default;
};
struct Turn {
  std::uint8_t reverse = 0;
  float steer = 0;  // -1..1
  Vec3 origin;
  float length = 0;  // metres the try covered when it was planned
  float elapsed = 0;
  bool operator==(const Turn&) const = default;
};
struct PushThrough {
  Vec3 start;
  float elapsed = 0;
  float weight = 1.0f;
  bool operator==(const PushThrough&) const = default;
};
}  // namespace manoeuvre
using Manoeuvre = std::variant<manoeuvre::None, manoeuvre::Turn, manoeuvre::PushThrough>;

struct RoutePlan {
  std::vector<ClearZone> clear_zones;
  std::vector<PointEdges> edges;
  std::vector<JunctionHold> holds;
  std::vector<AheadObstacle> ahead_obstacles;
  std::vector<HitMark> hit_marks;  // at most 8
  std::vector<ManoeuvreChoice> manoeuvre_history;
  std::uint32_t state = 0;  // 0 fleeing, 1 giving up, 2 stopping, 3 ended
  float stop_timer = 0;
  Vec3 target;
  float target_speed = 0;
  std::optional<DriveInput> controls;
  bool blocked = false;
  bool blocked_static = false;
  bool blocked_moving = false;
  Vec3 manoeuvre_origin;
  float since_manoeuvre = 0;
  std::uint8_t last_reverse = 2;  // 0 forward, 1 reverse, 2 none
  float last_steer = 0;
  std::uint64_t next_hold = 0;
  std::uint64_t lane = 1;  // 0 left offset, 1 centre, 2 right offset
  bool hit_recent = false;
  Vec3 hit_point;
  float since_hit = 0;
  Manoeuvre manoeuvre;
  std::uint32_t level = 0;
  float sprint_distance = 0;
  float age = 0;
  float pressure = 0;
  float hit_cooldown = 0;
  float speed_factor = 1.0f;
  float lane_timer = 0;
  float lateral_offset = 0;
  float pace = 1.0f;
  float lane_speed = 0;
  float near_timer = 0;
  float scan_timer = std::numeric_limits<float>::infinity();  // the first step scans at once
  float stuck_time = 0;
  float recover_timer = 0;
  float restart_age = 0;
  bool damaged = false;
  bool restarted = false;
  bool age_running = true;
  std::uint8_t mode = 0;
  std::uint8_t end_reason = 255;  // 255: none
  bool operator==(const RoutePlan&) const = default;
};

}  // namespace brenvik::game::traffic
