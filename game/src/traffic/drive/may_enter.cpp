/*
 * Answers whether a car may drive onto a candidate segment, without changing any state. The tests
 * run in turn and the first refusal ends them: the hold mask, marked conflicts, room and signal on
 * the exit, and last the costliest, riders whose predicted paths come too close.
 */
#include "brenvik/game/traffic/drive/may_enter.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/decide/signals.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"

namespace brenvik::game::traffic {
namespace {

float horizontal(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }
float length_between(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// The horizontal distance from p to the nearest piece of the polyline.
float distance_to_polyline(const std::vector<Vec3>& points, const Vec3& p) {
  // Needs at least one point; the caller returns before this for a segment without points.
  float best = horizontal(points.front(), p);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Vec3& a = points[i - 1];
    const Vec3& b = points[i];
    const float dx = b.x - a.x, dz = b.z - a.z;
    const float span = dx * dx + dz * dz;
    // Clamped so that the nearest point stays on the piece. Two points at the same horizontal
    // place would divide by zero, so the first is used.
    const float t = span > 0 ? core::fclamp(((p.x - a.x) * dx + (p.z - a.z) * dz) / span, 0.0f, 1.0f) : 0.0f;
    best = core::fmin(best, std::hypot(p.x - (a.x + t * dx), p.z - (a.z + t * dz)));
  }
  return best;
}

// Where a rider will be `ahead` metres further along its path.
Vec3 predicted_rider_point(const RoadGraph& graph, const TrafficRider& rider, float ahead) {
  // Walks the path by length and stays on its last entry, where d may run past the end. The path
  // must not be empty.
  float d = rider.s + ahead;
  std::size_t at = 0;
  for (; at + 1 < rider.path.size(); ++at) {
    const float len = segment_at(graph, rider.path[at]).length;
    if (d <= len) break;
    d -= len;
  }
  const SegmentId id = rider.path[at];
  const SegmentPlace frame = segment_frame_at(segment_at(graph, id), d);
  // The rider's own offset holds for the next 3 m of its present segment; beyond that it is taken
  // to ride at the usual lane offset.
  const float offset = at == 0 && d - rider.s <= 3.0f ? rider.offset : lane_offset_at(graph, id, d);
  Vec3 n{frame.direction.z, 0, -frame.direction.x};
  const float len = std::hypot(n.x, n.z);
  n = len > 0 ? Vec3{n.x / len, 0, n.z / len} : Vec3{};
  if (!graph.oncoming_on_minus) n = {-n.x, 0, -n.z};
  return {frame.point.x + n.x * offset, frame.point.y, frame.point.z + n.z * offset};
}

}  // namespace

bool MayEnter::operator()(SegmentId candidate) const {
  const RoadSegment& c = segment_at(*graph, candidate);
  const std::optional<SegmentId> exit = c.next.empty() ? std::nullopt : std::optional(c.next.front());
  if (hold_mask) {
    // A connector is judged by the lane it leads to. Arms of 3 give bit 8, so bits 5 to 20 are in
    // use.
    const SegmentId target = std::holds_alternative<Lane>(c.kind) ? candidate : exit.value_or(candidate);
    const unsigned bit = (segment_at(*graph, target).arms & 15u) + 5u;
    if ((*hold_mask & (1u << bit)) == 0) return false;
  }
  for (const SegmentId conflict : c.conflicts)
    if (junction_marks->is_marked(conflict)) return false;
  if (exit) {
    const RoadSegment& e = segment_at(*graph, *exit);
    for (const SegmentCar& other : cars_on_segment(cars_by_segment, *exit)) {
      // A slow car this near the start of the exit leaves no room behind it: with a half length of
      // 2.5, anything up to 8.
      if (!(other.s <= 2 * half_length + 3)) continue;
      if (other.car >= state->cars.size()) index_out_of_bounds("traffic car", other.car, state->cars.size());
      if (state->cars[other.car].v <= 2.0f) return false;
    }
    if (signals_apply && e.lights != 0 && e.lights != 255 && e.length <= 30) {
      const float d = core::fmax(e.length + (to_stop_line - half_length) + c.length, 0.0f);
      const float b = core::fmax(max_accel, 0.1f);
      // Time to cover d at full acceleration, from d = speed * t + b * t² / 2. With b = 2, speed
      // 10 and d = 11 it is (12 - 10) / 2 = 1.
      const float t = (std::sqrt(2 * b * d + speed * speed) - speed) / b;
      const SignalState then = signal_state_at(e.lights, signal_time(*state) + t);
      if (then != SignalState::Green && then != SignalState::Amber) return false;
    }
  }
  if (!state->rider_settings || c.points.empty()) return true;
  const Vec3& first = c.points.front();
  float reach = 0;
  for (const Vec3& p : c.points) reach = core::fmax(reach, length_between(first, p));
  // Time until the car's tail has left the segment, plus a margin of 1.5. The floor of 3 keeps a
  // standing car from giving an endless time.
  const float time = (2 * half_length + to_stop_line + c.length) / core::fmax(speed, 3.0f) + 1.5f;
  const float clearance = half_width + 0.8f;
  for (const TrafficRider& rider : state->riders) {
    if (rider.path.empty() || std::ranges::find(rider.path, candidate) != rider.path.end()) continue;
    const float w = rider.v;
    // Cheap circle test that spares distant riders the stepping below.
    if (horizontal(rider.position, first) > core::fmax(w, 2.0f) * time + reach + clearance + 2) continue;
    const float pace = core::fmax(w, 1.0f);
    for (float tau = 0; tau <= time; tau += 0.25f)
      if (distance_to_polyline(c.points, predicted_rider_point(*graph, rider, pace * tau)) < clearance) return false;
  }
  return true;
}

}  // namespace brenvik::game::traffic
