/*
 * Keeps riders near the focus points: far ones are released first, then random places are tried
 * until the target count or the limit of tries is reached. A try draws a point around one focus
 * point, moves it to the nearest usable segment and gives up when a check fails, so a pass may end
 * short of the target. The first pass with rider settings may try more places, and nearer ones,
 * than later passes.
 */
#include "brenvik/game/traffic/spawn/rider_population.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/spawn/spawn_step.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float two_pi = 6.2831855f;
constexpr float quiet_lane_limit = 13.988889f;  // m/s: lanes up to 50 km/h take riders

bool seen(const TrafficState& state, const Vec3& p) {
  for (const FocusPoint& f : state.focus) {
    if (!f.has_view()) continue;
    const Vec3 d = p - f.eye;
    const float len = length(d);
    // Half is the cosine of 60 degrees, so the view is a cone reaching 60 degrees to either side
    // of the look direction. A point exactly at the eye has no direction and is skipped.
    if (len > 0 && dot(d * (1 / len), f.look) > 0.5f) return true;
  }
  return false;
}

void remove_far_riders(TrafficState& state) {
  for (std::size_t i = 0; i < state.riders.size();) {
    const Vec3 p = state.riders[i].position;
    const float d = nearest_focus_distance(state, p);
    // Kept up to 200 m, and up to 300 m while seen: a rider 250 m away goes as soon as no focus
    // point looks at it.
    if (d <= 200.0f || (d <= 300.0f && seen(state, p))) {
      ++i;
      continue;
    }
    state.released_riders.push_back(state.riders[i].id);
    // The last rider fills the gap and i stays, so the rider moved in is tested too.
    if (i + 1 != state.riders.size()) state.riders[i] = std::move(state.riders.back());
    state.riders.pop_back();
  }
}

bool usable(const RoadGraph& graph, SegmentId id) {
  SegmentId t = id;
  // A connector is judged by the segment it leads to.
  if (const auto ends = connector_ends_of(segment_at(graph, id).kind)) t = ends->to;
  const RoadSegment& target = segment_at(graph, t);
  if (std::holds_alternative<CyclePath>(target.kind)) return true;
  return std::holds_alternative<Lane>(target.kind) && (target.flags & 0x02) == 0 &&
         (target.lateral_offset > 0 || target.speed_limit <= quiet_lane_limit);
}

struct Placement {
  SegmentId segment = 0;
  float along = 0;
  float distance = 0;
};

std::optional<Placement> nearest_usable(const RoadGraph& graph, const Vec3& c) {
  std::vector<CellEntry> near;
  segments_near_all(graph, c, 20.0f, near);
  std::ranges::stable_sort(near, {}, &CellEntry::segment);
  std::optional<Placement> best;
  for (std::size_t i = 0; i < near.size(); ++i) {
    // Sorting put the entries of one segment side by side, so a segment is projected once.
    if (i > 0 && near[i].segment == near[i - 1].segment) continue;
    const SegmentId id = near[i].segment;
    if (!usable(graph, id)) continue;
    const Projection on = segment_project(segment_at(graph, id), c);
    if (!best || core::total_order_key(on.distance) < core::total_order_key(best->distance))
      best = Placement{id, on.along, on.distance};
  }
  return best;
}

bool crowded(const TrafficState& state, const Vec3& q) {
  for (const TrafficRider& rider : state.riders)
    if (length(rider.position - q) <= 6.0f) return true;
  for (const CarStateRecord& car : state.car_states)
    if (length(car.position - q) <= 6.0f) return true;
  return false;
}

bool speeds_usable(TrafficState& state, const RiderSettings& settings) {
  const bool ok = std::isfinite(settings.speed_low) && std::isfinite(settings.speed_high) && settings.speed_low >= 0 &&
                  settings.speed_high >= 0;
  // The flag stays set after the first warning, so bad settings do not fill the log pass after
  // pass.
  if (!ok && state.rider_settings_warned == 0) {
    state.rider_settings_warned = 1;
    static const core::log::Logger log("brenvik_game::traffic::spawn");
    log.warn("rider speed range {}..{} km/h is not usable; no riders are placed", settings.speed_low,
             settings.speed_high);
  }
  return ok;
}

// One try at placing a rider around a random focus point.
void try_place_rider(TrafficState& state, const RiderSettings& settings, float r_min, float side) {
  const RoadGraph& graph = *state.road_graph;
  const auto focus_count = static_cast<std::uint32_t>(std::max<std::size_t>(state.focus.size(), 1));
  const std::uint32_t j = state.rng.index_below(focus_count);
  const float theta = state.rng.uniform() * two_pi;
  const float r = state.rng.uniform() * (150.0f - r_min) + r_min;
  const Vec3 f = j < state.focus.size() ? state.focus[j].position : Vec3{};
  const Vec3 c{f.x + r * std::sin(theta), f.y, f.z + r * std::cos(theta)};
  const auto place = nearest_usable(graph, c);
  if (!place || !(place->distance < 20.0f)) return;
  const RoadSegment& segment = segment_at(graph, place->segment);
  const SegmentPlace frame = segment_frame_at(segment, place->along);
  const float o = lane_offset_at(graph, place->segment, place->along);
  const float len = std::hypot(frame.direction.x, frame.direction.z);
  const float inv = 1 / len;
  const bool flat_ok = std::isfinite(inv) && inv != 0;
  // At right angles to the direction, in the ground plane: travel along +z gives +x. A direction
  // with no usable flat length falls back to that same pair.
  const Vec3 normal = flat_ok ? Vec3{frame.direction.z * inv, 0, -frame.direction.x * inv} : Vec3{1, 0, 0};
  const Vec3 q = frame.point + normal * (side * o);
  const float e = nearest_focus_distance(state, q);
  // The move to the lane and the shift sideways can bring the point nearer to some focus point
  // than r, so the ring is checked again.
  if (e < r_min || e > 150.0f) return;
  if (seen(state, q) && e < 120.0f) return;
  if (crowded(state, q)) return;

  // A range given the wrong way round has a span of 0: low 20 and high 10 put the riders at 20
  // km/h.
  const float span = core::fmax(settings.speed_high, settings.speed_low) - settings.speed_low;
  TrafficRider rider;
  rider.path = {place->segment};
  rider.id = state.next_rider_id++;
  // From km/h to m/s: 18 km/h becomes 5, and the rider starts at 4.
  rider.desired_speed = (settings.speed_low + state.rng.uniform() * span) / 3.5999999f;
  rider.v = 0.8f * rider.desired_speed;
  rider.s = place->along;
  rider.offset = o;
  rider.position = q;
  rider.direction = flat_ok ? Vec3{frame.direction.x * inv, 0, frame.direction.z * inv} : Vec3{0, 0, 1};
  rider.velocity = rider.direction * (0.8f * rider.desired_speed);
  rider.crank_angle = state.rng.uniform() * two_pi;
  rider.foot_side = side;
  rider.seed = static_cast<std::uint32_t>(state.rng.next() >> 32);
  rider.committed = 0;
  rider.pedalling = 1;
  rider.braking = 0;
  state.spawned_riders.push_back(rider.id);
  state.riders.push_back(std::move(rider));
}

}  // namespace

void populate_riders(TrafficState& state) {
  if (!state.rider_settings) return;
  const RiderSettings settings = *state.rider_settings;
  remove_far_riders(state);
  const bool seeded = state.riders_seeded != 0;
  if (state.road_graph && speeds_usable(state, settings)) {
    const std::uint64_t per_focus = std::min(settings.count, rider_count_limit);
    const std::uint64_t target = per_focus * std::max<std::size_t>(state.focus.size(), 1);  // both bounded: no wrap
    // A target of 10 allows 40 tries while seeding and 3 in a later pass, both held under
    // rider_try_limit.
    const std::uint64_t allowed = std::min(seeded ? std::uint64_t{3} : 4 * target, rider_try_limit);
    const float r_min = seeded ? 60.0f : 15.0f;
    const float side = state.road_graph->oncoming_on_minus ? 1.0f : -1.0f;
    for (std::uint64_t tries = 0; tries < allowed && state.riders.size() < target; ++tries)
      try_place_rider(state, settings, r_min, side);
  }
  state.riders_seeded = 1;
}

}  // namespace brenvik::game::traffic
