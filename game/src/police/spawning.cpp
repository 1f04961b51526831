/*
 * Brings police cars into the traffic in three ways: patrols on lanes 150 to 200 m from the
 * suspect, a car on the trail the player left behind, and the fixed setup of a road block. All
 * three go through queue_police_car, and a returned id of 0 means the request was refused. Patrol
 * and trail cars are counted in the pool and entered with add_unit only after that test, so a
 * refusal leaves units and pool unchanged.
 */
#include "brenvik/game/police/spawning.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr std::uint8_t first_slot = 25;
constexpr float spawn_view_cone = 0.5f;
constexpr float eye_to_head = 1.5f;
constexpr float ray_margin = 2.0f;
constexpr float search_reach = 200.0f;
constexpr float full_scan_from = 5000.0f;
constexpr float nearest_spawn = 150.0f;
constexpr float farthest_spawn = 200.0f;
constexpr float lane_step = 10.0f;
constexpr int spawn_tries = 8;
constexpr float trail_wait = 10.0f;
constexpr float trail_back = 40.0f;
constexpr float trail_give_up = 150.0f;
// Set as search_time after a vain try, this leaves half a second until trail_wait is reached
// again.
constexpr float trail_retry = 9.5f;
constexpr std::uint32_t most_active = 4;
constexpr float spawn_check = 0.25f;
constexpr std::uint32_t spawn_bit = 1u << 1;

// (x, z) normalised, or (0, 0) when it cannot be.
std::pair<float, float> flat_unit(float x, float z) {
  const float len = std::sqrt(x * x + z * z);
  if (!(len > 0) || !std::isfinite(len)) return {0, 0};
  return {x / len, z / len};
}

// Measured on the ground plane, and true within 60 degrees of the view direction, where the cosine
// is above 0.5.
bool in_cone(const PoliceCamera& view, const Vec3& point) {
  const auto [vx, vz] = flat_unit(point.x - view.position.x, point.z - view.position.z);
  const auto [fx, fz] = flat_unit(view.direction.x, view.direction.z);
  return vx * fx + vz * fz > spawn_view_cone;
}

bool spawnable_lane(const traffic::TrafficState& traffic, const traffic::RoadSegment& segment, std::uint32_t id) {
  return std::holds_alternative<traffic::Lane>(segment.kind) && (segment.flags & assets::link_flag_police_spawn) != 0 &&
         !traffic.closed_lanes.contains(id);
}

// In a car only lanes that run against the player's heading and start ahead of him.
bool faces_the_player(const traffic::RoadSegment& segment, const Suspect& suspect) {
  const Vec3 first = segment.points.front(), last = segment.points.back();
  const Vec3 d = last - first;
  const float len = length(d);
  const Vec3 dir = len > 0 ? d * (1.0f / len) : Vec3{};
  // For a heading of unit length, the first test refuses lanes within 60 degrees of the player's
  // own direction; a lane crossing at right angles gives 0 and passes. The second wants the start
  // of the lane ahead of him. A lane without length gives 0 in the first test and is judged by the
  // second alone.
  return dot(dir, suspect.heading) < 0.5f && dot(first - suspect.position, suspect.heading) > 0;
}

std::optional<Vec3> lane_point(const traffic::RoadSegment& segment, const Suspect& suspect,
                               const std::optional<PoliceCamera>& view) {
  // Every point of the lane lies within its length of its first point, so a lane whose first
  // point is too near or too far by more than that (and a metre for rounding) has none.
  const float first = distance(segment.points.front(), suspect.position);
  // A lane of 50 m that starts 260 m away comes no closer than 210 m, which is past 201, so its
  // points need not be walked.
  if (first - segment.length > farthest_spawn + 1.0f || first + segment.length < nearest_spawn - 1.0f)
    return std::nullopt;
  // The first point that fits is returned, which favours the beginning of the lane. Points are 10
  // m apart, and the end itself is not tried.
  for (float s = 0; s < segment.length; s += lane_step) {
    const Vec3 p = traffic::segment_point_at(segment, s).point;
    const float e = distance(p, suspect.position);
    if (e >= nearest_spawn && e <= farthest_spawn && (!view || in_cone(*view, p))) return p;
  }
  return std::nullopt;
}

CarId queue_police_car(traffic::TrafficState& traffic, std::string model, traffic::DrivingOrder order,
                       std::optional<float> heading, const Vec3& position) {
  traffic::CarSpawnRequest request;
  request.model = std::move(model);
  request.order = std::move(order);
  request.heading = heading;
  request.position = position;
  request.kept = 1;
  request.mode = traffic::mode_police;
  return traffic::queue_and_spawn(traffic, std::move(request));
}

// Gang units do not count, so a chase by them alone does not stop a police car from being put on
// the trail.
bool chase_on(const PoliceState& police) {
  return std::any_of(police.units.begin(), police.units.end(),
                     [](const PoliceUnit& u) { return !u.gang && is_chasing(u.tactic); });
}

// Queues the trail car at `at` facing `towards`; true when the traffic took the request.
bool spawn_on_trail(PoliceState& police, traffic::TrafficState& traffic, const Suspect& suspect, const Vec3& at,
                    const Vec3& towards) {
  const std::string model(police_car_for_tier(police.car_tier));
  // The car looks from the older trail point to the newer one, the way the player went. From (0,
  // 0) to (10, 0) in x and z this gives a quarter turn.
  const float heading = std::atan2(towards.x - at.x, towards.z - at.z);
  const traffic::DrivingOrder pursue =
      traffic::order::Pursue{traffic::pursuit::Position{suspect.position.x, suspect.position.y, suspect.position.z}};
  const CarId car = queue_police_car(traffic, model, pursue, heading, at);
  if (car.value == 0) return false;  // refused: no unit, no pool change
  ++police.police_pool.active;
  police.search_time = 0;
  add_unit(police, car, model, tactic::Trail{0.0f, trail_back});
  police.units.back().last_seen = suspect.position;
  police.events.emplace_back(police_event::CarSpawned{car, model});
  police.events.emplace_back(police_event::JoinedChase{car});
  return true;
}

}  // namespace

std::string_view police_car_for_tier(std::uint32_t car_tier) {
  return car_tier != 0 ? upgraded_police_car_model : police_car_model;
}

// Appends the unit, and callers reach it through units.back() straight afterwards. It draws once
// from the generator for the jitter, so each call moves the random sequence on.
void add_unit(PoliceState& police, CarId car, std::string_view model, const PoliceTactic& tactic) {
  PoliceUnit unit;
  unit.model = std::string(model);
  unit.tactic = tactic;
  unit.car = car;
  unit.jitter = police.rng.uniform() * 0.6f;
  unit.crew_count = police.player_hidden ? 1 : 2;
  std::uint32_t slot = first_slot;
  // Finds the lowest free slot from 25 upwards: with 25, 26 and 28 taken, the new unit gets 27.
  // The value is held at 255 so that it fits in a byte.
  while (std::any_of(police.units.begin(), police.units.end(), [&](const PoliceUnit& u) { return u.slot == slot; }))
    ++slot;
  unit.slot = static_cast<std::uint8_t>(std::min<std::uint32_t>(slot, 255));
  police.units.push_back(std::move(unit));
}

// True when the camera cannot see a car appear at the point. No camera, or a point outside the
// cone, is enough; otherwise a ray to 1.5 m above the point must be stopped on the way.
bool hidden_from_camera(const std::optional<PoliceCamera>& camera, const Vec3& point, const FrameCollision& collision) {
  if (!camera) return true;
  if (!in_cone(*camera, point)) return true;
  const Vec3 target = point + Vec3{0, eye_to_head, 0};
  const Vec3 w = target - camera->position;
  const float m = length(w);
  // Closer than this the point counts as seen, and the division by m below stays away from zero.
  if (m <= 1.0f) return false;
  const FrameHit hit = collision.frame_raycast(camera->position, w * (1.0f / m), m);
  // The obstacle has to stand more than 2 m before the target. At a distance of 100 m a hit at 97
  // m hides the point, while one at 99 m does not.
  return hit.hit() && hit.distance < m - ray_margin;
}

std::vector<RoadCandidate> police_road_candidates(const traffic::TrafficState& traffic, const Suspect& suspect,
                                                  const std::optional<PoliceCamera>& view) {
  std::vector<RoadCandidate> candidates;
  if (!traffic.road_graph || !finite(suspect.position)) return candidates;
  const traffic::RoadGraph& graph = *traffic.road_graph;
  // The accepted points reach out to 200 m. The longest piece is added because the cells hold
  // stored points, and a spot between two of them can be nearer than either.
  const float r = graph.longest_piece + search_reach;

  auto examine = [&](std::uint32_t id) {
    const traffic::RoadSegment& segment = traffic::segment_at(graph, id);
    if (!spawnable_lane(traffic, segment, id) || segment.points.empty()) return;
    if (suspect.in_car && !faces_the_player(segment, suspect)) return;
    if (const std::optional<Vec3> p = lane_point(segment, suspect, view)) candidates.push_back({id, *p});
  };
  if (r < full_scan_from) {
    // The cells name a lane once per point they hold: each lane is taken once, in id order.
    thread_local std::vector<traffic::CellEntry> near;
    thread_local std::vector<std::uint32_t> ids;
    thread_local std::vector<bool> listed;
    near.clear();
    ids.clear();
    // listed has one mark per segment and is all false between calls. It only grows, so it also
    // fits when a smaller graph follows.
    listed.resize(std::max(listed.size(), graph.segments.size()));
    traffic::segments_near(graph, suspect.position, r, near);
    for (const traffic::CellEntry& e : near)
      if (e.segment < graph.segments.size() && !listed[e.segment]) {
        listed[e.segment] = true;
        ids.push_back(e.segment);
      }
    // Clears just the marks that were set, which costs less than wiping the whole list.
    for (std::uint32_t id : ids) listed[id] = false;
    // Sorted ids give the same order as the full scan below, so a random index does not depend on
    // how the cells are laid out.
    std::sort(ids.begin(), ids.end());
    for (std::uint32_t id : ids) examine(id);
  } else {
    for (std::uint32_t id = 0; id < graph.segments.size(); ++id) examine(id);
  }
  return candidates;
}

std::optional<Vec3> police_spawn_point(PoliceState& police, const traffic::TrafficState& traffic,
                                       const FrameCollision& collision, const Suspect& suspect,
                                       const std::optional<PoliceCamera>& camera) {
  // With witnesses, lanes in all directions are collected and a drawn point must be hidden from
  // the camera. The same point may be drawn twice in the eight tries. Without witnesses, the
  // points are limited to the camera's cone and one draw decides.
  if (police.witnesses) {
    const std::vector<RoadCandidate> c = police_road_candidates(traffic, suspect, std::nullopt);
    // An empty list must return before the draw, which needs at least one entry to pick from.
    if (c.empty()) return std::nullopt;
    for (int t = 0; t < spawn_tries; ++t) {
      const RoadCandidate& pick = c[police.rng.below(c.size())];
      if (hidden_from_camera(camera, pick.point, collision)) return pick.point;
    }
    return std::nullopt;
  }
  const std::vector<RoadCandidate> c = police_road_candidates(traffic, suspect, camera);
  if (c.empty()) return std::nullopt;
  return c[police.rng.below(c.size())].point;
}

void trail_police_car(PoliceState& police, float dt, traffic::TrafficState& traffic, const FrameCollision& collision,
                      const Suspect& suspect, const std::optional<PoliceCamera>& camera) {
  // A running chase, too little heat or a suspect who cannot be targeted starts the wait from zero
  // again.
  if (chase_on(police) || police.heat < police.pursuit_heat || !suspect.targetable) {
    police.search_time = 0;
    return;
  }
  police.search_time += dt;
  if (police.search_time < trail_wait || police.police_pool.active >= most_active) return;
  if (!finite(suspect.position)) return;  // no distance along the trail can be told

  // f is the way back along the trail, beginning with the gap from the suspect to the newest
  // point. With a gap of 5 m and points 10 m apart it grows to 15, 25, 35 and 45, so the fifth
  // newest point is the first one far enough back.
  float f = police.trail.empty() ? 0.0f : distance(suspect.position, police.trail.back());
  if (police.trail.size() >= 2) {
    for (std::size_t i = police.trail.size() - 1; i > 0; --i) {
      const Vec3& newer = police.trail[i];
      const Vec3& older = police.trail[i - 1];
      f += distance(newer, older);
      if (f < trail_back) continue;
      // A point in view is passed over and the walk goes on to older ones, until f exceeds 150 m.
      // If the traffic refuses the car, search_time is not reset and the next call tries again.
      if (!police.witnesses || hidden_from_camera(camera, older, collision)) {
        spawn_on_trail(police, traffic, suspect, older, newer);
        return;
      }
      if (f > trail_give_up) {
        police.search_time = trail_retry;
        return;
      }
    }
  }
  // Reached when the trail ended before a hidden point was found. A trail still shorter than 40 m
  // keeps its full wait, so the next call looks again at once.
  if (f >= trail_back && police.witnesses) police.search_time = trail_retry;
}

SpawnedSetup spawn_police_setup(traffic::TrafficState& traffic, std::span<const SetupItem> items) {
  SpawnedSetup spawned;
  for (const SetupItem& item : items) {
    if (const auto* value = std::get_if<SetupValue>(&item)) {
      spawned.switches.push_back(value->value);
      continue;
    }
    const auto& placed = std::get<PlacedSetupItem>(item);
    // Setup coordinates are in hundredths: 12500 becomes 125.
    const Vec3 position{placed.x * 0.01f, placed.y * 0.01f, placed.z * 0.01f};
    if (placed.flags == 2 || placed.flags == 4) {
      // Flag 2 gives a point for an officer, and an item with flag 4 is skipped without a result.
      if (placed.flags == 2) spawned.points.push_back({position, placed.heading});
      continue;
    }
    std::string name = core::ascii_lowercase(placed.model);
    // Names are compared in lower case, so one model written in two ways is entered once.
    if (std::find(traffic.extra_model_names.begin(), traffic.extra_model_names.end(), name) ==
        traffic.extra_model_names.end())
      traffic.extra_model_names.push_back(name);
    const CarId car = queue_police_car(traffic, std::move(name), traffic::order::Halt{}, placed.heading, position);
    // A refused car leaves no entry, so the list can be shorter than the number of car items.
    if (car.value != 0) spawned.cars.push_back(car);
  }
  return spawned;
}

void police_car_spawning(PoliceState& police, float dt, traffic::TrafficState& traffic,
                         const FrameCollision& collision, const Suspect& suspect,
                         const std::optional<PoliceCamera>& camera) {
  // This return comes before the timer, which stands still while spawning is not allowed or the
  // suspect is hidden.
  if ((police.allowed & spawn_bit) == 0 || suspect.hidden) return;
  police.spawn_tick -= dt;
  if (police.spawn_tick > 0) return;
  police.spawn_tick = spawn_check;
  const ReinforcementPool& pool = police.police_pool;
  if (!(pool.active < pool.wanted && police.spawn_delay <= 0 && pool.ready != 0)) return;
  // Two checks in three end here, which spreads the arrivals instead of sending a car as soon as
  // the pool has room.
  if (police.rng.next() % 3 != 0) return;
  const std::optional<Vec3> point = police_spawn_point(police, traffic, collision, suspect, camera);
  if (!point) return;

  const std::string model(police_car_for_tier(police.car_tier));
  const CarId car = queue_police_car(traffic, model, traffic::order::None{}, std::nullopt, *point);
  if (car.value == 0) return;  // refused: no unit, no pool change

  ++police.police_pool.active;
  // The next car has to wait for a random time of up to two seconds.
  police.spawn_delay = police.rng.uniform() * 2.0f;
  add_unit(police, car, model, tactic::Patrol{});
  police.events.emplace_back(police_event::CarSpawned{car, model});
}

}  // namespace brenvik::game
