#include "brenvik/game/traffic/riders/rider_hits.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/car/body_pose.hpp"
#include "brenvik/game/traffic/physical/car_boxes.hpp"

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

// Half the width of the band of x around an obstacle that holds every rider its square test
// keeps: the square grown by slack for the rounding of that test's differences.
float band_of(const CarStateRecord& o) {
  return (apart_square(o) + std::fabs(o.position.x) * 1e-6f) * 1.01f + 1;
}

// Below this many rider and obstacle pairs every pair is tested, without the band: sorting and
// bisecting would cost more than they save.
constexpr std::size_t few_pairs = 64;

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
  const std::vector<TrafficRider>& riders = state.riders;
  const std::vector<CarStateRecord>& entries = obstacles.entries;
  // Per rider, the first obstacle that strikes it and the relative speed. The obstacles go in
  // list order, each tested against the riders not yet struck that lie in its band of x (found
  // by bisection of the riders sorted by x) and those without a finite position: a rider's
  // first striker is the walk's. Per thread, so that steps reuse the storage.
  struct Strike {
    std::size_t obstacle = 0;
    float relative = 0;
  };
  thread_local std::vector<std::optional<Strike>> first;
  thread_local std::vector<std::pair<float, std::uint32_t>> by_x;
  thread_local std::vector<std::uint32_t> unplaced;
  first.assign(riders.size(), std::nullopt);
  by_x.clear();
  unplaced.clear();
  const bool every_pair = riders.size() * entries.size() <= few_pairs;
  for (std::size_t i = 0; i < riders.size(); ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    if (!every_pair && std::isfinite(riders[i].position.x))
      by_x.emplace_back(riders[i].position.x, index);
    else
      unplaced.push_back(index);
  }
  std::sort(by_x.begin(), by_x.end());
  const auto test = [&](std::uint32_t i, std::size_t k) {
    if (first[i] || clearly_apart(riders[i], entries[k])) return;
    if (const auto relative = hit_speed(riders[i], hr, entries[k])) first[i] = Strike{k, *relative};
  };
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const float x = entries[k].position.x, band = band_of(entries[k]);
    if (std::isfinite(x) && std::isfinite(band)) {
      auto it = std::lower_bound(by_x.begin(), by_x.end(), std::pair{x - band, std::uint32_t{0}});
      for (; it != by_x.end() && it->first <= x + band; ++it) test(it->second, k);
    } else {
      for (const auto& [rx, i] : by_x) test(i, k);
    }
    for (const std::uint32_t i : unplaced) test(i, k);
  }
  std::optional<CarStateRecord> player_entry;
  if (player != nullptr) player_entry = player_obstacle(*player);
  for (std::size_t i = 0; i < riders.size(); ++i) {
    const TrafficRider& r = riders[i];
    if (first[i]) {
      out.push_back(hit_record(r, 1, first[i]->obstacle, entries[first[i]->obstacle], first[i]->relative));
      continue;
    }
    if (!player_entry) continue;
    if (const auto relative = hit_speed(r, hr, *player_entry)) out.push_back(hit_record(r, 0, 0, *player_entry, *relative));
  }
}

}  // namespace brenvik::game::traffic
