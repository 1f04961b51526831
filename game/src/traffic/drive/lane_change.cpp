/*
 * Moves AI cars between neighbouring lanes. Each pass lets a car on a plain lane propose at
 * intervals a change it needs for its route or merely wants; the proposal carries a full route
 * starting in the target lane. The proposal must come back over several checks before the junction
 * and gap tests are run, and only then is it applied. Applying swaps route and s at once and
 * stores the sideways difference in the nudge, so the car keeps its place in the world. Candidate,
 * timers and requirement live on the car and carry the decision from one pass to the next.
 */
#include "brenvik/game/traffic/drive/lane_change.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/extend_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/drive/speed_command.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/graph/segment.hpp"
#include "brenvik/game/traffic/lanes/exit_choice.hpp"
#include "brenvik/game/traffic/mod/car_services.hpp"

namespace brenvik::game::traffic {
namespace {

// Every pass moves the car timers by this amount, so they count seconds only while
// lane_change_pass runs 120 times per second. Change both together.
constexpr float check_step = 1.0f / 120.0f;
constexpr float straight_shift = 1.0f;  // an exit shifting further is sideways

// Checks the index and that the route has an entry; the functions below read route[0] on the
// strength of this check.
const TrafficCar& car_at(const TrafficState& state, std::size_t i) {
  if (i >= state.cars.size()) index_out_of_bounds("traffic car", i, state.cars.size());
  const TrafficCar& car = state.cars[i];
  if (car.route.empty()) index_out_of_bounds("car route", 0, 0);
  return car;
}
const TrafficModel& model_of(const TrafficState& state, const TrafficCar& car) {
  if (car.model >= state.models.size()) index_out_of_bounds("traffic model", car.model, state.models.size());
  return state.models[car.model];
}
float half_width_of(const TrafficModel& m) { return (m.max_x - m.min_x) / 2; }

bool is_lane(const RoadGraph& graph, SegmentId id) { return std::holds_alternative<Lane>(segment_at(graph, id).kind); }
// A shift of exactly 1 still counts as straight.
bool is_sideways(const RoadGraph& graph, SegmentId id) { return segment_shift(graph, id) > straight_shift; }

// The plus-side axis of a horizontal direction; (0, 0, 1) forward when it has no length.
struct Axes {
  Vec3 d;  // forward, horizontal unit
  Vec3 n;  // plus side
};
// Drops the height part, so slopes do not shorten the axes. For forward (0, 0, 1) the plus side is
// (1, 0, 0).
Axes axes_of(Vec3 direction) {
  const float len = std::sqrt(direction.x * direction.x + direction.z * direction.z);
  Vec3 d{0, 0, 1};
  if (len > 0 && std::isfinite(len)) d = Vec3{direction.x / len, 0, direction.z / len};
  return {d, Vec3{d.z, 0, -d.x}};
}

// Sums entries 0 to k - 1, measured from the start of route[0], not from the car; callers subtract
// s themselves. A k past the end gives the length of the whole route.
float lengths_before(const RoadGraph& graph, std::span<const SegmentId> route, std::size_t k) {
  float sum = 0;
  for (std::size_t i = 0; i < k && i < route.size(); ++i) sum += segment_at(graph, route[i]).length;
  return sum;
}

// The lanes at route positions 0, 2, 4, ... as long as the entries are lanes.
std::vector<SegmentId> route_lanes(const RoadGraph& graph, std::span<const SegmentId> route) {
  std::vector<SegmentId> lanes;
  for (std::size_t p = 0; p < route.size() && is_lane(graph, route[p]); p += 2) lanes.push_back(route[p]);
  return lanes;
}

// Keeps order and duplicates, so roads[k] belongs to lanes[k], which sits at route position 2k.
std::vector<SegmentId> roads_of(const RoadGraph& graph, std::span<const SegmentId> lanes) {
  std::vector<SegmentId> roads;
  roads.reserve(lanes.size());
  for (const SegmentId lane : lanes) roads.push_back(segment_at(graph, lane).road);
  return roads;
}

bool contains(std::span<const SegmentId> list, SegmentId id) { return std::ranges::find(list, id) != list.end(); }

// The car's reference frame for a lane change: at its front axle with the axle motion, else on
// route[0] at s.
SegmentPlace change_frame(const TrafficState& state, const TrafficCar& car) {
  const RoadGraph& graph = *state.road_graph;
  if (state.settings.axle_motion != 0) return car_lane_point(car, graph, car_axles(model_of(state, car)).front);
  return segment_point_at(graph, car.route[0], car.s);
}

}  // namespace

// A limit of zero or below means the lane sets none, and the model's own cruise speed applies.
float cruise_speed(const TrafficState& state, std::size_t i) {
  const TrafficCar& car = car_at(state, i);
  const TrafficModel& model = model_of(state, car);
  const float limit = segment_at(*state.road_graph, car.route[0]).speed_limit;
  if (limit > 0) return limited_speed(limit, car, model);
  return model.cruise_speed * car.speed_factor;
}

// Finds the smallest bumper-to-bumper gap to a car on this segment or on route entries 1 to 5. The
// segment must be route[0], since distances to later entries are summed from there. With s = 80 on
// a 100 m segment and another car at 10 on route[1], the centres are 100 - 80 + 10 = 30 apart;
// half lengths of 2 each leave a gap of 26. Overlapping cars give a negative gap.
CarAhead car_ahead_on_route(const TrafficState& state, std::size_t i, SegmentId segment, float s,
                            std::span<const SegmentId> route) {
  const TrafficCar& car = car_at(state, i);
  const RoadGraph& graph = *state.road_graph;
  const float own_half = half_length_of(model_of(state, car));
  CarAhead best;
  for (std::size_t j = 0; j < state.cars.size(); ++j) {
    const TrafficCar& other = state.cars[j];
    if (j == i || is_body(other) || other.route.empty()) continue;
    float distance = 0;
    if (other.route[0] == segment) {
      // A car at the same s is not ahead, which also keeps two cars at one spot from each
      // following the other.
      if (!(other.s > s)) continue;
      distance = other.s - s;
    } else {
      std::size_t k = 1;
      while (k < route.size() && k <= 5 && route[k] != other.route[0]) ++k;
      if (k >= route.size() || k > 5) continue;
      distance = lengths_before(graph, route, k) - s + other.s;
    }
    const float gap = distance - own_half - half_length_of(model_of(state, other));
    if (!best.found || gap < best.gap) best = {true, gap, other.v};
  }
  return best;
}

// Proposes a change the route does not need: to pass a slow car, to return to the kerb side, or at
// random. A free candidate already held keeps its target and skips the draws, yet passes all the
// later tests again, so it lapses as soon as one of them fails.
LaneChangeOutcome propose_free_lane_change(TrafficState& state, std::size_t i) {
  const TrafficCar& car = car_at(state, i);
  const RoadGraph& graph = *state.road_graph;
  const RoadSegment& cur = segment_at(graph, car.route[0]);
  const bool exempt = may_use_restricted(state, car);
  SegmentId target = 0;
  if (car.lane_candidate.kind == LaneCandidate::free) {
    target = car.lane_candidate.target;
  } else {
    if (cur.speed_limit < 24.722223f || car.lane_wish_timer > 0 || car.since_lane_change < 15) return lane_change::Nothing{};
    if (!cur.plus_neighbour && !cur.minus_neighbour) return lane_change::Nothing{};
    const float cruise = cruise_speed(state, i);
    const CarAhead ahead = car_ahead_on_route(state, i, car.route[0], car.s, car.route);
    // Slow means more than 2.5 below this car's cruise speed and near: within 50, or 4 times the
    // speed if that is more. At speed 30 that is 120.
    const bool slow_ahead = ahead.found && ahead.speed < cruise - 2.5f && ahead.gap < core::fmax(4 * car.v, 50.0f);
    // All three numbers are drawn before any choice is made, so the generator advances equally
    // whichever branch follows. Drawing inside the branches would change the sequence for
    // everything that draws later.
    const float u1 = state.rng.uniform();
    const float u2 = state.rng.uniform();
    const float u3 = state.rng.uniform();
    // Set even when no change comes of it, so a car draws again only after the wait has run out;
    // u3 = 0.5 gives 60.
    state.cars[i].lane_wish_timer = 30 + 60 * u3;
    // The overtaking side is the one towards oncoming traffic, so both names swap when the graph
    // has that traffic on the plus side.
    const auto overtaking = graph.oncoming_on_minus ? cur.minus_neighbour : cur.plus_neighbour;
    const auto kerb = graph.oncoming_on_minus ? cur.plus_neighbour : cur.minus_neighbour;
    // Passing comes first. With no slow car ahead, u1 = 0.8 and u2 = 0.2 skip the kerb branch and
    // take the overtaking lane if there is one, otherwise the kerb lane.
    if (overtaking && slow_ahead) target = *overtaking;
    else if (kerb && u1 < 0.7f) target = *kerb;
    else if (u2 < 0.3f && (overtaking || kerb)) target = overtaking ? *overtaking : *kerb;
    else return lane_change::Nothing{};
  }
  if (segment_at(graph, target).restricted && !exempt) return lane_change::Nothing{};
  // Leaves room to finish before the lane ends: at speed 20 at least 60 must remain, and at low
  // speed at least 40.
  if (core::fmax(3 * car.v, 40.0f) > cur.length - car.s) return lane_change::Nothing{};
  const std::vector<SegmentId> roads = roads_of(graph, route_lanes(graph, car.route));
  const ExitIsOpen open{&state, exempt};
  auto next = route_through_roads(graph, target, roads, std::nullopt, open, std::nullopt);
  const std::size_t n = roads.size();
  // n lanes with an exit between each pair take 2n - 1 entries, so three roads need five. A
  // shorter route does not cover the roads the car was going to use.
  if (!next || next->size() < 2 * n - 1) return lane_change::Nothing{};
  for (std::size_t k = 1; k < n; ++k) {
    // Exits sit at the odd positions. The new one may shift as far as the present exit or 1,
    // whichever is more, so a free change does not trade a straight exit for a sideways one.
    const float present = segment_shift(graph, car.route[2 * k - 1]);
    if (segment_shift(graph, (*next)[2 * k - 1]) > core::fmax(present, 1.0f)) return lane_change::Nothing{};
  }
  return lane_change::Proposal{std::move(*next), target, 1.5f, false, true};
}

// Works towards the lane needed for a turn at a known junction. It collects the lanes up to that
// junction, works out backwards which lanes of each row lead there, then either reroutes from the
// present lane or proposes one step towards the nearest good lane. The requirement is cleared once
// it is met or found hopeless; other refusals leave it for the next check.
LaneChangeOutcome propose_required_lane_change(TrafficState& state, std::size_t i) {
  const TrafficCar& car = car_at(state, i);
  if (!car.lane_requirement) return lane_change::Nothing{};
  const RoadGraph& graph = *state.road_graph;
  const LaneRequirement requirement = *car.lane_requirement;
  const auto clear = [&] { state.cars[i].lane_requirement.reset(); };
  const bool exempt = may_use_restricted(state, car);
  const auto allowed = [&](SegmentId id) { return exempt || !segment_at(graph, id).restricted; };

  std::vector<SegmentId> lanes;
  std::size_t p_last = 0;
  bool matched = false;
  for (std::size_t p = 0; p < car.route.size() && is_lane(graph, car.route[p]); p += 2) {
    lanes.push_back(car.route[p]);
    // Stops at the first lane ending in the junction, so lanes.back() is the approach lane and
    // p_last its place in the route.
    if (segment_at(graph, car.route[p]).end_node == requirement.junction) {
      p_last = p;
      matched = true;
      break;
    }
  }
  // The junction is no longer on the route, so the requirement has lost its meaning.
  if (!matched) {
    clear();
    return lane_change::Nothing{};
  }
  const SegmentId dest_road = segment_at(graph, requirement.lane).road;
  const ExitIsOpen open{&state, exempt};

  // The good lanes at each collected position, from the junction backwards.
  std::vector<std::vector<SegmentId>> good(lanes.size());
  std::vector<SegmentId> straight, any;
  // Of the approach lanes with an open exit to the destination road, those with a straight exit
  // win; lanes that only have a sideways exit count when there is no straight one.
  for (const SegmentId m : lane_row(graph, lanes.back())) {
    if (!allowed(m)) continue;
    if (const auto exit = exit_to_road(graph, m, dest_road, open)) {
      any.push_back(m);
      if (exit->shift <= straight_shift) straight.push_back(m);
    }
  }
  good.back() = straight.empty() ? std::move(any) : std::move(straight);
  if (good.back().empty()) {
    clear();
    return lane_change::Nothing{};
  }
  // Runs from the row before the junction back to the first; with a single row it does not run. A
  // lane is good if one of its exits is straight, permitted and leads to an open lane that is good
  // in the next row, so good[k + 1] must be final before row k is filled.
  for (std::size_t k = lanes.size() - 1; k-- > 0;) {
    for (const SegmentId m : lane_row(graph, lanes[k])) {
      if (!allowed(m)) continue;
      const bool reaches = std::ranges::any_of(segment_at(graph, m).next, [&](SegmentId exit) {
        const SegmentId reached = lane_reached(graph, exit);
        return !is_sideways(graph, exit) && allowed(exit) && !state.closed_lanes.contains(reached) &&
               contains(good[k + 1], reached);
      });
      if (reaches) good[k].push_back(m);
    }
    // The requirement stays set here, so a later check can try again, for instance after a closed
    // lane has opened.
    if (good[k].empty()) return lane_change::Nothing{};
  }
  const std::vector<SegmentId> roads = roads_of(graph, lanes);
  const std::span<const std::vector<SegmentId>> preferred(good);

  const SegmentId cur = car.route[0];
  // Already in a good lane: only the entries ahead need choosing anew, so no sideways move
  // follows. The requirement is dropped whether or not a route is found.
  if (contains(good[0], cur)) {
    auto next = route_through_roads(graph, cur, roads, preferred, open, dest_road);
    clear();
    if (!next) return lane_change::Nothing{};
    return lane_change::Reroute{std::move(*next)};
  }
  const std::vector<SegmentId> row = lane_row(graph, cur);
  const auto index_in_row = [&](SegmentId id) {
    return static_cast<std::int64_t>(std::ranges::find(row, id) - row.begin());
  };
  // Signed number of lanes to the nearest good one, positive towards the plus side. From index 2
  // with good lanes at 0 and 3 the values are 2 and -1, so the car heads for the minus side.
  // good[0] is not empty here, so a value is always set.
  std::optional<std::int64_t> shift;
  for (const SegmentId g : good[0]) {
    const std::int64_t d = index_in_row(cur) - index_in_row(g);
    if (!shift || std::llabs(d) < std::llabs(*shift)) shift = d;
  }
  const RoadSegment& current = segment_at(graph, cur);
  // Only the adjacent lane is the target, even when the good lane lies further off. The
  // requirement stays set, so later checks bring the remaining steps.
  const auto neighbour = *shift > 0 ? current.plus_neighbour : current.minus_neighbour;
  if (!neighbour) return lane_change::Nothing{};
  const SegmentId target = *neighbour;

  // Distance from the car to the end of the approach lane, exits in between included.
  const float dist = lengths_before(graph, car.route, p_last + 1) - car.s;
  if (dist > core::fmax(14 * car.v, 250.0f)) return lane_change::Nothing{};
  // Where the lane itself forces a shift, the car first drives part of it. A 100 m lane gives
  // min(60, max(25, 40)) = 40; a 50 m lane gives min(30, 40) = 30.
  const bool must = lane_must_shift(graph, cur);
  if (must && core::fmin(0.6f * current.length, core::fmax(0.25f * current.length, 40.0f)) > car.s)
    return lane_change::Nothing{};
  const bool turn_sideways = p_last + 1 >= car.route.size() || is_sideways(graph, car.route[p_last + 1]);
  // Room wanted for all the steps: at speed 20 and two lanes, 40 * 2 = 80. With less than that and
  // a straight exit on the present route, the car gives up the requirement and drives on as
  // routed.
  const float need = core::fmax(2 * car.v, 30.0f) * static_cast<float>(std::llabs(*shift));
  if (dist < need && !turn_sideways) {
    clear();
    return lane_change::Nothing{};
  }
  auto next = route_through_roads(graph, target, roads, preferred, open, dest_road);
  if (!next) return lane_change::Nothing{};
  // Late starts at one and a half times the needed room, 120 in that example. When the present
  // exit is also sideways, or the route ends at the junction, the car accepts harder braking and a
  // shorter wait.
  const bool late = dist < 1.5f * need;
  return lane_change::Proposal{std::move(*next), target, turn_sideways && late ? 4.0f : 2.5f,
                               must || (late && turn_sideways), false};
}

// Guards a car already committed to its junction: the new route must keep the same lights and lead
// into a connector that is free. A car that is not committed passes at once, since it will be
// judged again before entering.
bool lane_change_clears_junction(const TrafficState& state, std::size_t i, std::span<const SegmentId> new_route) {
  const TrafficCar& car = car_at(state, i);
  if (car.committed == 0) return true;
  const RoadGraph& graph = *state.road_graph;
  if (car.route.size() < 2 || new_route.size() < 2) return false;
  if (segment_at(graph, car.route[0]).lights != segment_at(graph, new_route[0]).lights) return false;
  const RoadSegment& turn = segment_at(graph, new_route[1]);
  if (!std::holds_alternative<Connector>(turn.kind)) return false;
  // The same connector as before claims nothing new, so the other cars need no look.
  if (new_route[1] == car.route[1]) return true;
  for (std::size_t j = 0; j < state.cars.size(); ++j) {
    const TrafficCar& other = state.cars[j];
    if (j == i || other.route.empty()) continue;
    // Both cars already on a conflicting entry and committed cars about to drive onto one rule the
    // turn out.
    if (contains(turn.conflicts, other.route[0])) return false;
    if (other.committed != 0 && other.route.size() > 1 && contains(turn.conflicts, other.route[1])) return false;
  }
  return true;
}

// Tests the space beside, ahead and behind in the target lane. Every vehicle gets a signed
// distance z along that lane and a sideways distance y from its line; one too close blocks
// outright, and the rest must pass gap_acceptable. The leader gathered in the context on the way
// goes back to the caller for lane_change_pays.
GapResult lane_change_gap_check(const TrafficState& state, std::size_t i, SegmentId target,
                                std::span<const SegmentId> new_route, float brake_limit,
                                std::span<const Obstacle> vehicles) {
  const TrafficCar& car = car_at(state, i);
  const RoadGraph& graph = *state.road_graph;
  const TrafficModel& model = model_of(state, car);
  const float h = half_length_of(model);
  const float w = half_width_of(model);
  // The wished speed is not below the present one, so a car above its cruise speed is judged by
  // how fast it really goes.
  GapContext gap{h, car.v, core::fmax(cruise_speed(state, i), car.v), model.max_accel, brake_limit, std::nullopt};

  const RoadSegment& lane = segment_at(graph, target);
  const float s_t = segment_project(lane, car_lane_point(car, graph, 0).point).along;
  const SegmentPlace t = segment_point_at(lane, s_t);
  const auto [d, n] = axes_of(t.direction);
  const float own_offset = dot(car_position(car) - t.point, n);
  // The strip the car sweeps, from where it is now to the target line at 0. With an own offset of
  // -3.5 and a clearance of 2.2, another car blocks between -5.7 and 2.2.
  const float band_lo = core::fmin(own_offset, 0.0f), band_hi = core::fmax(own_offset, 0.0f);
  const auto along = [&](Vec3 velocity) { return dot(velocity, d); };

  for (std::size_t j = 0; j < state.cars.size(); ++j) {
    const TrafficCar& q = state.cars[j];
    if (j == i || q.route.empty()) continue;
    const TrafficModel& q_model = model_of(state, q);
    const Vec3 rel = car_position(q) - t.point;
    // A height difference of 3 or more means another level, such as a bridge, where sideways
    // closeness says nothing.
    const bool far_level = std::fabs(rel.y) >= 3;
    const float z = rel.x * d.x + rel.z * d.z;
    const float y = dot(rel, n);
    const float clearance = half_width_of(q_model) + w + 0.2f;
    const float len = half_length_of(q_model);
    const bool body = is_body(q);
    if (!far_level && std::fabs(z) < h + len + 2) {
      // A car settled in the lane being left is the normal neighbour ahead or behind and does not
      // block by lying in the strip. It still blocks if it is within 2 of the target line.
      const bool quiet = !body && q.route[0] == car.route[0] && !q.track && std::fabs(q.nudge) < 0.3f;
      if (std::fabs(y) < 2) return GapBlocked{};
      if (band_lo - clearance < y && y < band_hi + clearance && !quiet) return GapBlocked{};
    }
    // The geometric test of cars that are off the lanes or whose lanes the change does not meet.
    const auto free_moving = [&] {
      if (far_level) return true;
      const bool near_line = std::fabs(y) < 2.2f && std::fabs(z) < 80;
      // Adds to near_line only when the clearance exceeds 2.2, that is when the half widths sum to
      // more than 2, and then only for vehicles heading the same way.
      const bool near_heading = std::fabs(y) < clearance && std::fabs(z) < 80 && dot(car_forward(q), d) > 0;
      return !(near_line || near_heading) || gap_acceptable(gap, z, len, along(velocity_of(q)));
    };
    // Bodies and cars on a track are judged by where they are, since their route position need not
    // match it.
    if (body || q.track) {
      if (!free_moving()) return GapBlocked{};
      continue;
    }
    // Signed distance along the routes from this car's place in the target lane, positive ahead.
    // Unlike z it follows bends, so it is preferred wherever the routes meet.
    std::optional<float> lane_z;
    if (q.route[0] == target) {
      lane_z = q.s - s_t;
    } else {
      // The other car will still reach the target, so it is behind. At 90 on a 100 m lane, with a
      // 10 m exit before the target and s_t = 15, it gets -(110 - 90 + 15) = -35.
      for (std::size_t k = 1; k <= 4 && k < q.route.size() && !lane_z; ++k)
        if (q.route[k] == target) lane_z = -(lengths_before(graph, q.route, k) - q.s + s_t);
      // new_route[0] is the target, so the search starts at entry 1. A car at 5 on that entry,
      // past a 100 m target with s_t = 80, is 100 - 80 + 5 = 25 ahead.
      for (std::size_t k = 0; k <= 4 && k + 1 < new_route.size() && !lane_z; ++k)
        if (q.route[0] == new_route[k + 1]) lane_z = lengths_before(graph, new_route, k + 1) - s_t + q.s;
    }
    if (lane_z) {
      if (!gap_acceptable(gap, *lane_z, len, along(car_forward(q) * q.v))) return GapBlocked{};
    } else if (!free_moving()) {
      return GapBlocked{};
    }
  }
  // Obstacles carry no route, so only the straight-line distances can be used.
  for (const Obstacle& vehicle : vehicles) {
    const Vec3 rel = vehicle.position - t.point;
    const float z = rel.x * d.x + rel.z * d.z;
    const float y = dot(rel, n);
    if (std::fabs(z) < 80 && std::fabs(rel.y) < 3 && std::fabs(y) < 2.2f &&
        !gap_acceptable(gap, z, vehicle.half_length, along(vehicle.velocity)))
      return GapBlocked{};
  }
  return GapClear{gap.leader};
}

// Decides whether a free change gains anything. An empty lane, a distant leader or one close to
// cruise speed is enough; otherwise the new leader must beat the present one. With cruise 30 and
// speed 25, a new leader at 24 with gap 45 beats the present one at 20 with gap 30.
bool lane_change_pays(const TrafficState& state, std::size_t i, const GapResult& gap) {
  const TrafficCar& car = car_at(state, i);
  const float c = core::fmax(4 * car.v, 50.0f);
  const auto* clear = std::get_if<GapClear>(&gap);
  if (clear == nullptr) return false;
  if (!clear->leader) return true;
  const GapLeader leader = *clear->leader;
  if (leader.gap >= c || leader.speed >= cruise_speed(state, i) - 1.5f) return true;
  const CarAhead own = car_ahead_on_route(state, i, car.route[0], car.s, car.route);
  if (!own.found) return false;
  return leader.gap > own.gap && own.gap < c && own.speed + 1.5f < leader.speed;
}

// Puts the car on the new route without moving it in the world. The old frame must be read before
// s and route change, and the new one after; swapping these steps would make the car jump
// sideways.
void apply_lane_change(TrafficState& state, std::size_t i, SegmentId target, std::vector<SegmentId> new_route) {
  // Called only for its checks; the result is not needed.
  car_at(state, i);
  if (new_route.empty()) index_out_of_bounds("lane change route", 0, 0);
  TrafficCar& car = state.cars[i];
  const RoadGraph& graph = *state.road_graph;
  const SegmentPlace before = change_frame(state, car);
  const Vec3 u_old = axes_of(before.direction).n;
  const Vec3 offset = car.nudge_dir * car.nudge;
  // The lane point on the right is worked out while the car still has its old route and s.
  car.s = segment_project(segment_at(graph, target), car_lane_point(car, graph, 0).point).along;
  car.route = std::move(new_route);
  const SegmentPlace after = change_frame(state, car);
  const Vec3 u_new = axes_of(after.direction).n;
  car.nudge_dir = u_new;
  // The old sideways position measured from the new lane line. If the new line lies 3.5 to the
  // plus side and lateral and old nudge are 0, the nudge becomes -3.5. eligible then refuses
  // another change until its size is below 0.3.
  car.nudge = dot((before.point + car.lateral * u_old + offset) - (after.point + car.lateral * u_new), u_new);
  car.nudge_rate = 0;
  car.waiting = 0;
  car.lane_changes += 1;
  car.since_lane_change = 0;
  car.lane_candidate.kind = LaneCandidate::none;
  extend_route(state, car);
}

namespace {

// Admits only cars under normal lane driving, settled in their lane and with some of it left: more
// than 15, or half the speed if that is larger. The negated comparison also turns away a NaN
// nudge.
bool eligible(const TrafficState& state, const TrafficCar& car, bool swerving) {
  const RoadGraph& graph = *state.road_graph;
  if (!std::holds_alternative<order::None>(car.order) || is_body(car) || car.track || car.hit_pause) return false;
  if (any_lateral_goal(car) || swerving || !car_is_active(car)) return false;
  if (car.route.empty() || !is_lane(graph, car.route[0]) || !(std::fabs(car.nudge) < 0.3f)) return false;
  return segment_at(graph, car.route[0]).length - car.s > core::fmax(0.5f * car.v, 15.0f);
}

// Makes a proposal wait before it is carried out. The first sighting, or a new target, only
// records it at age 0; later checks add to the age until the change may be tried.
void consider_proposal(TrafficState& state, std::size_t i, lane_change::Proposal proposal,
                       std::span<const Obstacle> vehicles) {
  LaneCandidate& candidate = state.cars[i].lane_candidate;
  if (candidate.kind == LaneCandidate::none || candidate.target != proposal.target) {
    candidate = {proposal.target, 0, static_cast<std::uint8_t>(proposal.urgent ? 1 : 0),
                 proposal.free ? LaneCandidate::free : LaneCandidate::required};
    return;
  }
  // Matches the check interval set in lane_change_pass. An urgent change is tried at age 1.0, four
  // checks after the first, because 0.75 is still below 0.8; others wait for 1.5.
  candidate.age += 0.25f;
  candidate.urgent = proposal.urgent ? 1 : 0;
  const float since = state.cars[i].since_lane_change;
  if (candidate.age < (proposal.urgent ? 0.8f : 1.5f) || since < (proposal.free ? 15.0f : 3.0f)) return;
  if (!lane_change_clears_junction(state, i, proposal.route)) return;
  const GapResult gap = lane_change_gap_check(state, i, proposal.target, proposal.route, proposal.brake_limit, vehicles);
  if (std::holds_alternative<GapClear>(gap) && (!proposal.free || lane_change_pays(state, i, gap))) {
    apply_lane_change(state, i, proposal.target, std::move(proposal.route));
    return;
  }
  // A free wish that keeps finding no gap is given up and waits for the wish timer; a required one
  // keeps trying.
  if (proposal.free && candidate.age > 6) candidate.kind = LaneCandidate::none;
}

}  // namespace

// Steps the timers of each car and runs its check when due. With lane logic off, nothing advances,
// timers included.
void lane_change_pass(TrafficState& state, std::span<const Obstacle> vehicles) {
  if (state.lane_logic == 0) return;
  for (std::size_t i = 0; i < state.cars.size(); ++i) {
    TrafficCar& car = state.cars[i];
    // Reserved and held cars are skipped before the timers, so their waits stand still.
    if (car.reserved != 0 || car.held != 0) continue;
    const bool swerving = std::ranges::any_of(state.swerving, [&](const SwerveRecord& r) { return r.car == car.id; });
    car.lane_wish_timer -= check_step;
    car.since_lane_change += check_step;
    car.lane_check_timer -= check_step;
    if (car.lane_check_timer > 0) continue;
    // Adding to the old value keeps the overshoot: -0.004 becomes 0.246, so the average interval
    // stays 0.25. The floor at 0 stops a long delay from piling up overdue checks.
    car.lane_check_timer = core::fmax(car.lane_check_timer + 0.25f, 0.0f);
    if (!std::holds_alternative<order::None>(car.order)) car.lane_requirement.reset();
    if (!eligible(state, car, swerving)) {
      car.lane_candidate.kind = LaneCandidate::none;
      continue;
    }
    // A requirement takes precedence; free changes are considered only without one.
    LaneChangeOutcome outcome =
        car.lane_requirement ? propose_required_lane_change(state, i) : propose_free_lane_change(state, i);
    if (auto* reroute = std::get_if<lane_change::Reroute>(&outcome)) {
      // The car stays in its lane, so s and nudge remain valid and apply_lane_change is not
      // needed.
      state.cars[i].route = std::move(reroute->route);
      extend_route(state, state.cars[i]);
      state.cars[i].lane_candidate.kind = LaneCandidate::none;
    } else if (auto* proposal = std::get_if<lane_change::Proposal>(&outcome)) {
      consider_proposal(state, i, std::move(*proposal), vehicles);
    } else {
      // One check without a proposal discards the candidate, so its age counts unbroken agreement
      // only.
      state.cars[i].lane_candidate.kind = LaneCandidate::none;
    }
  }
}

}  // namespace brenvik::game::traffic
