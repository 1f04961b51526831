/*
 * Moves a car along its route and turns route distances into points and sideways offsets. The
 * route's front is the segment the car is on and car.s the distance along it, so advance_on_route
 * drops passed segments and the point lookups walk on from the front. Two sideways offsets are
 * kept apart: lane_wander drifts car.lateral, while lane_change_offset holds car.nudge along
 * nudge_dir to cancel a short connector's sideways shift and then lets it die away.
 */
#include "brenvik/game/traffic/drive/car_route.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

Vec3 horizontal_normal(const Vec3& direction) {
  const Vec3 n{direction.z, 0, -direction.x};
  const float inverse = 1.0f / length(n);
  // A zero or vertical direction leaves no horizontal part, so a fixed unit axis is used instead
  // of an infinite or NaN vector.
  if (!(std::isfinite(inverse) && inverse > 0)) return {1, 0, 0};
  return n * inverse;
}

const RoadSegment& first_segment(const TrafficCar& car, const RoadGraph& graph) {
  if (car.route.empty()) index_out_of_bounds("car route", 0, 0);
  return segment_at(graph, car.route.front());
}

}  // namespace

std::optional<SegmentId> advance_on_route(TrafficCar& car, const RoadGraph& graph, float ds) {
  // Called for its empty-route check alone, ahead of the indexing below.
  first_segment(car, graph);
  car.s += ds;
  // Erase the passed segments at once, so a long route costs its length once.
  std::size_t passed = 0;
  for (;;) {
    const RoadSegment& segment = segment_at(graph, car.route[passed]);
    if (!(car.s >= segment.length)) break;
    if (passed + 1 == car.route.size()) {
      // At the route's end the car is pinned there and its last segment stays, so the route does
      // not become empty.
      car.s = segment.length;
      car.route.erase(car.route.begin(), car.route.begin() + static_cast<std::ptrdiff_t>(passed));
      return std::nullopt;
    }
    car.s -= segment.length;
    ++passed;
    car.waiting = 0;
    // A commitment made at a lane's end lasts until the car is on something other than a lane.
    if (!std::holds_alternative<Lane>(segment_at(graph, car.route[passed]).kind)) car.committed = 0;
  }
  car.route.erase(car.route.begin(), car.route.begin() + static_cast<std::ptrdiff_t>(passed));
  return car.route.front();
}

SegmentPlace car_lane_point(const TrafficCar& car, const RoadGraph& graph, float x) {
  if (car.route.empty()) return {car_position(car), car_forward(car)};
  float d = car.s + x;
  // With s = 3 and x = -5 the point lies 2 behind the segment's start, on its straight extension.
  if (d < 0) {
    SegmentPlace start = segment_frame_at(graph, car.route.front(), 0);
    start.point += start.direction * d;
    return start;
  }
  for (std::size_t i = 0; i < car.route.size(); ++i) {
    const RoadSegment& segment = segment_at(graph, car.route[i]);
    if (d <= segment.length) return segment_frame_at(graph, car.route[i], d);
    if (i + 1 == car.route.size()) {
      SegmentPlace end = segment_frame_at(graph, car.route[i], segment.length);
      end.point += end.direction * (d - segment.length);
      return end;
    }
    d -= segment.length;
  }
  return {car_position(car), car_forward(car)};  // not reached: the loop returns at the last segment
}

SegmentPlace car_route_point(const TrafficCar& car, const RoadGraph& graph, float x) {
  if (car.route.empty()) return {car_position(car), car_forward(car)};
  float d = car.s + core::fmax(x, 0.0f);
  for (std::size_t i = 0; i < car.route.size(); ++i) {
    const RoadSegment& segment = segment_at(graph, car.route[i]);
    if (d <= segment.length || i + 1 == car.route.size()) return segment_point_at(graph, car.route[i], d);
    d -= segment.length;
  }
  return {car_position(car), car_forward(car)};  // not reached
}

bool car_is_active(const TrafficCar& car) {
  const bool halted = std::holds_alternative<order::Halt>(car.order);
  switch (car.mode) {
    case mode_placed: return false;
    case mode_police: return !halted;
    case mode_mission: return car.released != 0 || !halted;
    default: return true;
  }
}

void lane_wander(TrafficCar& car, core::XorShift64Star& rng, float ds, bool enabled) {
  if (any_lateral_goal(car)) return;
  car.lateral_speed = 0;
  // Beyond 1.1 the offset returns by 0.1 per unit driven, so a standing car does not slide
  // sideways.
  if (std::abs(car.lateral) > 1.1f) {
    car.lateral = std::copysign(core::fmax(std::abs(car.lateral) - 0.1f * ds, 1.1f), car.lateral);
    car.wander_target = core::fclamp(car.wander_target, -1.1f, 1.1f);
    return;
  }
  if (!enabled) {
    // This decay is per call, not per distance, so it also recentres a standing car.
    car.lateral *= 0.98f;
    return;
  }
  car.wander_left -= ds;
  if (car.wander_left <= 0) {
    const float u1 = rng.uniform();
    const float u2 = rng.uniform();
    car.wander_target = u2 * 0.99f - 0.5f;
    car.wander_left = u1 * 20 + 10;
  }
  // The step is the share ds takes of the distance left: with 10 left and ds = 1, a tenth of the
  // difference closes.
  car.lateral += (car.wander_target - car.lateral) * core::fclamp(ds / core::fmax(car.wander_left, 1.0f), 0.0f, 1.0f);
  car.lateral = core::fclamp(car.lateral, -1.1f, 1.1f);
}

void lane_change_offset(TrafficCar& car, const RoadGraph& graph, float x, float ds, float k) {
  if (car.route.empty()) return;
  // The route segment holding s + x, and the distance on it (at least 0).
  float d = core::fmax(car.s + x, 0.0f);
  SegmentId at = car.route.back();
  for (std::size_t i = 0; i < car.route.size(); ++i) {
    const float len = segment_at(graph, car.route[i]).length;
    if (d <= len || i + 1 == car.route.size()) {
      at = car.route[i];
      break;
    }
    d -= len;
  }
  const RoadSegment& segment = segment_at(graph, at);
  if (const auto* connector = std::get_if<Connector>(&segment.kind)) {
    const float shift = std::abs(connector_ends(graph, at));
    // Only a steep shift counts: one of 3 needs a connector no longer than 10.
    if (shift >= 0.5f && shift >= 0.3f * segment.length) {
      const RoadSegment& from = segment_at(graph, connector->from);
      const SegmentPlace a = segment_frame_at(graph, connector->from, from.length);
      const Vec3 n = horizontal_normal(a.direction);
      const Vec3 p = segment_frame_at(graph, at, d).point;
      // The opposite of the shift made so far, which keeps the car on the line of the lane it
      // left.
      car.nudge = -dot(p - a.point, n);
      car.nudge_dir = n;
      car.nudge_rate = 0;
      return;
    }
  }
  if (car.nudge == 0 && car.nudge_rate == 0) return;
  if (car.lane_conflict != 0) {
    car.nudge_rate = 0;
    return;
  }
  if (std::holds_alternative<Lane>(segment.kind)) {
    const Vec3 n = car.nudge_dir;
    const Vec3 lane_normal = horizontal_normal(segment_frame_at(graph, at, d).direction);
    const float b = core::fmin(0.05f * ds, 1.0f);
    const Vec3 blend = lane_normal * b + n * (1 - b);
    const float inverse = 1.0f / length(blend);
    const Vec3 blended = std::isfinite(inverse) && inverse > 0 ? blend * inverse : lane_normal;
    if (dot(n, lane_normal) > 0.985f) car.nudge_dir = blended;
  }
  const float omega = k > 0 ? core::fmin(1.0f / core::fmax(ds / k, 0.1f), 0.15f) : 0.15f;
  // Critically damped pull to zero, rate first: nudge 3, rate 0, omega 0.15 and ds 1 give rate
  // -0.0675 and nudge 2.9325.
  car.nudge_rate += ds * (-car.nudge * omega * omega - 2 * omega * car.nudge_rate);
  car.nudge += ds * car.nudge_rate;
  // Snapped to exact zero, which the early return above tests for.
  if (std::abs(car.nudge) < 0.001f && std::abs(car.nudge_rate) < 0.0001f) car.nudge = car.nudge_rate = 0;
}

}  // namespace brenvik::game::traffic
