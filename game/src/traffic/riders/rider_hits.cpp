#include "brenvik/game/traffic/riders/rider_hits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/car/body_pose.hpp"
#include "brenvik/game/traffic/physical/car_boxes.hpp"
#include "brenvik/game/traffic/physical/state_cells.hpp"

namespace brenvik::game::traffic {
namespace {

struct Flat {
  float x = 0, z = 0;
};

Flat unit_or_north(float x, float z) {
  const float len = std::hypot(x, z);
  if (len > 0 && std::isfinite(len)) return {x / len, z / len};
  return {0, 1};
}

Flat side_of(Flat d) { return {-d.z, d.x}; }

float dot(Flat a, Flat b) { return a.x * b.x + a.z * b.z; }

// The separating-axis test of the rider's box (half length hr, half width 0.3) and the
// obstacle's, on the four axes of the two boxes.
bool boxes_overlap(Flat offset, Flat dr, float hr, const CarStateRecord& o) {
  const Flat sr = side_of(dr);
  const Flat d_o = unit_or_north(o.forward.x, o.forward.z);
  const Flat s_o = side_of(d_o);
  for (const Flat axis : {dr, sr, d_o, s_o}) {
    const float reach = hr * std::fabs(dot(dr, axis)) + 0.3f * std::fabs(dot(sr, axis)) +
                        o.half_length * std::fabs(dot(d_o, axis)) + o.half_width * std::fabs(dot(s_o, axis));
    if (!(std::fabs(dot(offset, axis)) <= reach)) return false;
  }
  return true;
}

// Half the side of the square around the rider that holds the disc of hit_speed's distance
// test, with slack for that test's rounding.
float apart_square(const CarStateRecord& o) { return (o.half_length + o.half_width + 2.0f) * 1.001f + 0.01f; }

// Whether an obstacle lies clearly outside that square: such an obstacle is one that test would
// reject. A test cheap enough to run inline over every obstacle.
bool clearly_apart(const TrafficRider& r, const CarStateRecord& o) {
  const float square = apart_square(o);
  return std::fabs(o.position.x - r.position.x) > square || std::fabs(o.position.z - r.position.z) > square;
}

// The largest square of the obstacles, infinite when one is NaN (then none may be left out).
float largest_square(const std::vector<CarStateRecord>& entries) {
  float largest = 0;
  for (const CarStateRecord& o : entries) {
    const float square = apart_square(o);
    if (std::isnan(square)) return std::numeric_limits<float>::infinity();
    largest = std::max(largest, square);
  }
  return largest;
}

std::optional<float> hit_speed(const TrafficRider& r, float hr, const CarStateRecord& o) {
  if (!(std::fabs(o.position.y - r.position.y) <= 1.5f)) return std::nullopt;
  if (!(length(o.position - r.position) <= o.half_length + o.half_width + 2.0f)) return std::nullopt;
  const Flat offset{o.position.x - r.position.x, o.position.z - r.position.z};
  if (!boxes_overlap(offset, unit_or_north(r.direction.x, r.direction.z), hr, o)) return std::nullopt;
  const float relative = length(o.velocity - r.velocity);
  if (!(relative >= 1.5f)) return std::nullopt;
  return relative;
}

RiderHit hit_record(const TrafficRider& r, std::uint64_t kind, std::uint64_t index, const CarStateRecord& o,
                    float relative) {
  return {kind,          index,       r.id,          r.position, r.direction, r.velocity, r.lean,  r.steer,
          r.crank_angle, r.wheel_angle, r.foot_down, r.foot_side, r.seed,      r.pedalling, r.braking, o.velocity,
          relative};
}

}  // namespace

void rider_hit_obstacles(TrafficState& state, RiderHitObstacles& out) {
  car_states(state, state.car_states);
  out.entries.swap(state.car_states);
  out.car_count = out.entries.size();
  out.part_keys.clear();
  for (const auto& [key, body] : state.articulated.bodies)
    for (const ArticulatedPart& part : body.parts) {
      const Vec3 forward{std::sin(part.yaw), 0, std::cos(part.yaw)};
      const Vec3 velocity = body.detached ? part.velocity : forward * body.speed;
      out.entries.push_back({{part.centre.x, std::fmin(part.front_height, part.back_height) + 0.1f, part.centre.z},
                             forward, velocity, part.half_length, part.half_width});
      out.part_keys.push_back(key);
    }
}

CarStateRecord player_obstacle(const VehicleState& player) {
  const Mat4f m = interpolate_body_pose(player, 1.0f);
  const VehicleShape& shape = player.params.shape;
  const Vec3 c = (shape.bounds_min + shape.bounds_max) * 0.5f;
  const Vec3 position{m[0] * c.x + m[4] * c.y + m[8] * c.z + m[12], m[1] * c.x + m[5] * c.y + m[9] * c.z + m[13],
                      m[2] * c.x + m[6] * c.y + m[10] * c.z + m[14]};
  return {position, rotate(player.orientation, {0, 0, 1}), player.velocity,
          (shape.bounds_max.z - shape.bounds_min.z) / 2, (shape.bounds_max.x - shape.bounds_min.x) / 2};
}

void rider_hits(const TrafficState& state, const RiderHitObstacles& obstacles, const VehicleState* player,
                std::vector<RiderHit>& out) {
  out.clear();
  if (state.riders.empty()) return;
  const float hr = state.rider_settings ? state.rider_settings->half_length : 0.9f;
  std::optional<CarStateRecord> player_entry;
  if (player != nullptr) player_entry = player_obstacle(*player);
  // Only obstacles filed near a rider can fail the square test; the cells' square, grown by the
  // largest obstacle and slack for rounding, holds every one that test keeps. Per thread, so
  // that steps reuse the storage.
  thread_local StateCells cells;
  thread_local std::vector<std::uint32_t> near;
  cells.build(obstacles.entries);
  const float window = largest_square(obstacles.entries) * 1.01f + 1;
  for (const TrafficRider& r : state.riders) {
    bool struck = false;
    cells.near(r.position.x, r.position.z, window, near);
    for (std::size_t n = 0; n < near.size() && !struck; ++n) {
      const std::uint32_t k = near[n];
      if (clearly_apart(r, obstacles.entries[k])) continue;
      if (const auto relative = hit_speed(r, hr, obstacles.entries[k])) {
        out.push_back(hit_record(r, 1, k, obstacles.entries[k], *relative));
        struck = true;
      }
    }
    if (struck || !player_entry) continue;
    if (const auto relative = hit_speed(r, hr, *player_entry)) out.push_back(hit_record(r, 0, 0, *player_entry, *relative));
  }
}

}  // namespace brenvik::game::traffic
