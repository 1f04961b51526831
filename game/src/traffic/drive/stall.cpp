/*
 * Turns cars that have stood blocked too long round into an oncoming lane. A timer per car grows
 * while the car is stalled, and past its limit the car goes on the stall list with the gap ahead
 * of it. Later in the same step the list is worked off, and a car that can be given a free track
 * moves to the new lane. Entries hold indices into the state's cars, so the cars must keep their
 * places between the two passes.
 */
#include "brenvik/game/traffic/drive/stall.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/turn_track.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/lanes/oncoming.hpp"
#include "brenvik/game/traffic/mod/car_hash.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float step_seconds = 1.0f / 120.0f;
constexpr float clearance = 3.5f;

// The turning radius and pivot of a model: its wheelbase over the tangent of its steering lock,
// and its rear axle (-1.35 when the axles are less than 1 m apart).
struct TurnShape {
  float radius = 0;
  float pivot = 0;
};
TurnShape turn_shape(const TrafficModel& model) {
  const auto& w = model.params.shape.wheels;
  const float front = (w[0].centre.z + w[1].centre.z) / 2;
  const float rear = (w[2].centre.z + w[3].centre.z) / 2;
  // The floors under base and lock keep the quotient finite and positive. Axles at 1.3 and -1.3
  // with a lock of 0.5 rad give 2.6 / 0.546, a radius of about 4.76 m.
  const float base = core::fmax(std::fabs(front - rear), 1.5f);
  const float lock = core::fmax(std::tan(model.params.max_steer_angle), 0.2f);
  const float pivot = std::fabs(front - rear) >= 1.0f ? core::fmin(front, rear) : -1.35f;
  return {core::fclamp(base / lock, 3.5f, 7.5f), pivot};
}

std::optional<OncomingLane> nearest_oncoming(const RoadGraph& graph, const OncomingContext& context) {
  std::vector<CellEntry> near;
  segments_near(graph, context.position, 8, near);
  std::vector<SegmentId> ids;
  ids.reserve(near.size());
  for (const CellEntry& e : near) ids.push_back(e.segment);
  // A segment can be listed by more than one cell, so the ids are sorted and made unique. The
  // order also settles ties: of two lanes equally near, the lower id stays.
  std::ranges::sort(ids);
  const auto [first, last] = std::ranges::unique(ids);
  ids.erase(first, last);
  std::optional<OncomingLane> best;
  for (const SegmentId id : ids)
    if (const auto lane = oncoming_lane_near(graph, context, id); lane && (!best || lane->distance < best->distance))
      best = lane;
  return best;
}

bool track_is_clear(const TrafficState& state, std::size_t index, const ManoeuvreTrack& track,
                    std::span<const Obstacle> rider_obstacles) {
  // Track points lie 0.25 m apart, so every fourth one tests the way about once a metre. The
  // negated comparisons make a NaN distance count as blocked.
  for (std::size_t k = 0; k < track.points.size(); k += 4) {
    const Vec3 p{track.points[k].x, track.points[k].y, track.points[k].z};
    for (std::size_t j = 0; j < state.cars.size(); ++j)
      if (j != index && !(length(car_position(state.cars[j]) - p) > clearance)) return false;
    for (const Obstacle& rider : rider_obstacles)
      if (!(length(rider.position - p) > clearance)) return false;
  }
  return true;
}

}  // namespace

float stall_limit(CarId id, bool blocker_stays) {
  if (blocker_stays) return 15;
  return 4 + 4 * car_hash(id.value, hash_stall);
}

void update_stall_timer(TrafficState& state, std::size_t index, const StallReport& report,
                        std::vector<StallEntry>& stall_list) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  if (state.lane_logic == 0) return;
  TrafficCar& car = state.cars[index];
  // All of these must hold without a break: one step in which any fails puts the timer back to
  // zero.
  const bool stalled = std::holds_alternative<order::None>(car.order) && !is_body(car) && !goal_active(car.lane_shift) &&
                       car.v < 0.5f && report.blocked && !report.signal_held;
  if (!stalled) {
    car.stall_timer = 0;
    return;
  }
  car.stall_timer += step_seconds;
  if (car.stall_timer > stall_limit(car.id, report.blocker_stays)) stall_list.push_back({index, report.gap});
}

void turn_stalled_cars(TrafficState& state, std::span<const Obstacle> rider_obstacles, std::vector<StallEntry>& stall_list) {
  const RoadGraph& graph = *state.road_graph;
  for (const StallEntry& entry : stall_list) {
    if (entry.car >= state.cars.size()) index_out_of_bounds("traffic car", entry.car, state.cars.size());
    TrafficCar& car = state.cars[entry.car];
    if (car.track || is_body(car) || car.route.empty() ||
        !std::holds_alternative<Lane>(segment_at(graph, car.route[0]).kind))
      continue;
    if (car.model >= state.models.size()) index_out_of_bounds("traffic model", car.model, state.models.size());
    const Vec3 position = car_position(car);
    const Vec3 forward = car_forward(car);
    const auto target = nearest_oncoming(graph, OncomingContext{car.route[0], position, forward, {}});
    std::optional<ManoeuvreTrack> track;
    if (target) {
      const TurnShape shape = turn_shape(state.models[car.model]);
      // Backs off until about 7 m are free ahead, by 6 m at most: a gap of 2 m gives 5 m of
      // reversing, a gap of 7 m or more gives none.
      const float reverse = core::fmin(core::fmax(7 - entry.gap, 0.0f), 6.0f);
      track = build_turn_track(position, forward, target->point, reverse, shape.radius, shape.pivot);
    }
    if (!target || !track || track->points.empty() || target->id == car.route[0] ||
        !track_is_clear(state, entry.car, *track, rider_obstacles)) {
      // Tries again after about one more second of standing, not in the next step: with a limit of
      // 6 s the timer drops from 6.01 to 5.01.
      car.stall_timer -= 1;
      continue;
    }
    const TrackPoint& end = track->points.back();
    car.route = {target->id};
    // The place on the new lane is taken from the track's last point, where the car will stand
    // when the manoeuvre is over.
    car.s = segment_project(segment_at(graph, target->id), Vec3{end.x, end.y, end.z}).along;
    car.v = 0;
    // A commitment refers to the second route entry, which the new one-entry route no longer has.
    car.committed = 0;
    car.waiting = 0;
    car.stall_timer = 0;
    car.side_shift.time = 0;
    car.accel_filtered = 0;
    car.nudge = 0;
    car.nudge_rate = 0;
    car.lane_requirement.reset();
    car.lane_candidate.kind = LaneCandidate::none;
    // Moved last, since `end` above refers into the track's points.
    car.track = std::make_unique<ManoeuvreTrack>(std::move(*track));
  }
  stall_list.clear();
}

}  // namespace brenvik::game::traffic
