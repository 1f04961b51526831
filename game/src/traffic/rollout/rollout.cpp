#include "brenvik/game/traffic/rollout/rollout.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float min_command = -9.0f;
constexpr float sample_spacing = 2.0f;
constexpr std::size_t group_size = 8;

const TrafficModel& model_of(const TrafficState& state, const TrafficCar& car) {
  if (car.model >= state.models.size()) index_out_of_bounds("traffic model", car.model, state.models.size());
  return state.models[car.model];
}
float half_width_of(const TrafficModel& m) { return (m.max_x - m.min_x) / 2; }

float fourth(float x) { return x * x * x * x; }

}  // namespace

namespace {

// The roll-out's frame: origin, axes, horizon and the owner's extents, without samples.
void rollout_frame(const TrafficState& state, const TrafficCar& car, float horizon, CarRollout& r) {
  const TrafficModel& model = model_of(state, car);
  r.origin = car_position(car);
  r.forward = car_forward(car);
  const Vec3 flat{r.forward.x, 0, r.forward.z};
  const float inverse = 1.0f / length(flat);
  r.flat = std::isfinite(inverse) && inverse > 0 ? flat * inverse : Vec3{};
  r.side_axis = (r.flat.x == 0 && r.flat.z == 0) ? Vec3{1, 0, 0} : Vec3{r.flat.z, 0, -r.flat.x};
  r.horizon = horizon;
  r.half_length = half_length_of(model);
  r.half_width = half_width_of(model);
  r.samples.clear();
  r.groups.clear();
}

void rollout_samples(const TrafficState& state, const TrafficCar& car, float horizon, CarRollout& r) {
  r.samples.clear();
  r.groups.clear();
  if (car.route.empty()) return;
  RoutePointCursor cursor(*state.road_graph, car);
  const float k = core::fmin(1 / core::fmax(car.v, 1.0f), 0.15f);
  for (int i = 0;; ++i) {
    const float d = sample_spacing * static_cast<float>(i);
    if (!(d <= horizon)) break;
    SegmentPlace at = cursor.at(d);
    if (car.nudge != 0) at.point += car.nudge_dir * (car.nudge * (1 + k * d) * std::exp(-k * d));
    r.samples.push_back({at.point, d, at.direction});
  }
  for (std::size_t first = 0; first < r.samples.size(); first += group_size) {
    const std::size_t last = std::min(first + group_size, r.samples.size());
    Vec3 lo = r.samples[first].point, hi = lo;
    for (std::size_t j = first + 1; j < last; ++j) {
      const Vec3 p = r.samples[j].point;
      lo = {core::fmin(lo.x, p.x), core::fmin(lo.y, p.y), core::fmin(lo.z, p.z)};
      hi = {core::fmax(hi.x, p.x), core::fmax(hi.y, p.y), core::fmax(hi.z, p.z)};
    }
    const Vec3 centre = (lo + hi) * 0.5f;
    float radius = 0;
    for (std::size_t j = first; j < last; ++j) radius = core::fmax(radius, length(r.samples[j].point - centre));
    r.groups.push_back({centre, radius});
  }
}

}  // namespace

void build_rollout(const TrafficState& state, std::size_t index, float horizon, CarRollout& r) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  const TrafficCar& car = state.cars[index];
  rollout_frame(state, car, horizon, r);
  rollout_samples(state, car, horizon, r);
}

CarRolloutHit rollout_hit(const CarRollout& r, const Vec3& p, const Vec3& v, float l, float w_o) {
  const Vec3 e = p - r.origin;
  if (dot(r.forward, e) < 0 || std::fabs(p.y - r.origin.y) > 3 || length(e) > r.horizon + l + 5) return {};
  const float w = r.half_width * 1.05f + w_o + 0.3f;
  for (std::size_t g = 0; g < r.groups.size(); ++g) {
    if (length(p - r.groups[g].centre) - r.groups[g].radius > 1.5f + w + l + 0.05f) continue;
    const std::size_t last = std::min((g + 1) * group_size, r.samples.size());
    for (std::size_t j = g * group_size; j < last; ++j) {
      const CarRolloutSample& s = r.samples[j];
      const Vec3 d = p - s.point;
      const float b = dot(d, s.direction);
      if (!(std::fabs(b) < 1.5f + l)) continue;
      if (!(length(d - s.direction * b) < w)) continue;
      return {true, b + s.along - r.half_length - l, dot(s.direction, v)};
    }
  }
  return {};
}

std::size_t route_index_toward(std::span<const Vec3> points, float x, float y, std::size_t start) {
  const std::size_t n = points.size();
  if (n == 0) return 0;
  const auto dist = [&](std::size_t i) {
    const float dx = points[i].x - x, dy = points[i].y - y;
    return dx * dx + dy * dy;
  };
  std::size_t i = start;
  while (i + 1 < n && dist(i) >= dist(i + 1)) ++i;
  i = std::min(i, n - 1);
  while (i > 0 && dist(i) > dist(i - 1)) --i;
  return i;
}

ModelExtents model_extents(const TrafficState& state) {
  ModelExtents e;
  for (const TrafficModel& m : state.models) {
    e.widest = core::fmax(e.widest, half_width_of(m));
    e.longest = core::fmax(e.longest, half_length_of(m));
  }
  return e;
}

void rider_obstacles(const TrafficState& state, std::vector<Obstacle>& out) {
  out.clear();
  const float half_length = state.rider_settings ? state.rider_settings->half_length : 0.9f;
  for (const TrafficRider& rider : state.riders)
    out.push_back({rider.position, rider.velocity, half_length, 0.3f, 3});
}

namespace {

// What one car's stage reads and lowers.
struct Stage {
  const TrafficState& state;
  std::size_t index;
  const TrafficCar& car;
  const CarRollout& r;
  SpeedCommand& speed;
  LaneReport& report;
  float a, d_term, s0;
  bool lane_logic;

  void lower(float value) { speed.command = core::fmin(speed.command, value); }
  // The driver model against a body g metres ahead moving at c along the roll-out.
  void follow(float g, float c, float standstill) {
    const float s_star = standstill + core::fmax(0.0f, car.v + car.v * (car.v - core::fmax(c, 0.0f)) / d_term);
    const float q = s_star / core::fmax(g, 0.05f);
    lower(core::fmax(speed.free - a * q * q, min_command));
  }
  float across(const Vec3& p) const { return dot(p - r.origin, r.side_axis); }
};

bool urgent_towards(const TrafficCar& car, SegmentId lane) {
  return car.lane_candidate.kind != LaneCandidate::none && car.lane_candidate.urgent != 0 &&
         car.lane_candidate.target == lane;
}

// Whether merge_courtesy can act for this pair at all: the neighbour urgently merges into the
// car's lane or the car into the neighbour's.
bool may_give_way(const TrafficCar& car, const TrafficCar& other) {
  if (car.route.empty() || other.route.empty()) return false;
  return urgent_towards(other, car.route[0]) || urgent_towards(car, other.route[0]);
}

// Giving way to a neighbour that urgently merges into the car's lane, or that the car urgently
// merges in front of.
void merge_courtesy(Stage& st, const TrafficCar& other, float along, float other_half) {
  if (!may_give_way(st.car, other)) return;
  const bool wants_in = urgent_towards(other, st.car.route[0]);
  const bool i_want = urgent_towards(st.car, other.route[0]);
  const float gap = along - st.r.half_length - other_half - 1;
  const float beside = -st.r.half_length - other_half;
  const bool applies = (wants_in && along < 50 && (gap > 1 || (i_want && along > 0 && along > beside))) ||
                       (!wants_in && i_want && along > 0 && along < 50 && along > beside);
  if (!applies || !(std::fabs(st.across(car_position(other))) < 6)) return;
  const float v = st.car.v;
  const float q = (1 + core::fmax(0.0f, v * (v - other.v) / st.d_term + 0.8f * v)) / core::fmax(gap, 0.5f);
  st.lower(core::fmax(st.speed.free - st.a * q * q, min_command));
}

void other_car(Stage& st, std::size_t j) {
  const TrafficCar& other = st.state.cars[j];
  const TrafficModel& m = model_of(st.state, other);
  const float other_half = half_length_of(m);
  const float other_width = half_width_of(m);
  const Vec3 p = car_position(other);
  const float along = dot(st.r.forward, p - st.r.origin);
  if (st.lane_logic) merge_courtesy(st, other, along, other_half);
  if (along < 0 || std::fabs(p.y - st.r.origin.y) > 3 || length(p - st.r.origin) > other_half + st.r.horizon + 5) return;
  const CarRolloutHit hit = rollout_hit(st.r, p, velocity_of(other), other_half, other_width);
  if (!hit.found) return;
  if (st.lane_logic) {
    if (along < st.r.half_length && hit.distance < 0) return;  // beside the car already
    const bool kinematic = !is_body(other) && !other.track;
    if (kinematic && dot(car_forward(other), st.r.forward) < -0.7f) {
      const float y = st.across(p);
      const float side = y >= 0 ? -1.0f : 1.0f;
      const float room = std::fabs(y) + core::fmax(1.8f - side * st.car.lateral, 0.0f) +
                         core::fmax(1.8f - side * other.lateral, 0.0f);
      const float need = other_width + st.r.half_width + 0.3f;
      if (need <= room) {
        // The two pass if each moves aside, at walking pace.
        st.report.side = side;
        const float walk = st.a * (1 - fourth(st.car.v / 2.5f));
        st.lower(walk);
        if (need > std::fabs(y)) {
          const float q = (1 + core::fmax(0.0f, st.car.v + st.car.v * st.car.v / st.d_term)) /
                          core::fmax(hit.distance, 0.05f);
          st.lower(core::fmax(walk - st.a * q * q, min_command));
        }
        return;
      }
      if (st.car.v < 0.5f || std::fabs(hit.speed) < 0.5f) st.report.block(hit.distance, false);
    } else if (std::fabs(hit.speed) < 0.5f &&
               (is_body(other) || std::holds_alternative<order::Halt>(other.order))) {
      st.report.block(hit.distance, true);
    }
  }
  st.follow(hit.distance, hit.speed, st.s0);
  if (std::fabs(hit.speed) < 0.5f) st.report.block(hit.distance, false);
}

bool oncoming_in_the_way(const Stage& st, float side, float hit_distance, float combined) {
  for (std::size_t j = 0; j < st.state.cars.size(); ++j) {
    if (j == st.index) continue;
    const TrafficCar& other = st.state.cars[j];
    if (!(dot(car_forward(other), st.r.forward) <= -0.7f)) continue;
    const Vec3 p = car_position(other);
    const float along = dot(st.r.forward, p - st.r.origin);
    if (!(along > -st.r.half_length && along < core::fmax(hit_distance, 0.0f) + 30 + 2 * st.car.v)) continue;
    const float lateral = side * st.across(p);
    if (0 < lateral && lateral < combined + 2 * st.r.half_width + 1.5f) return true;
  }
  return false;
}

// Passing a rider or side obstacle by shifting sideways; the smallest shift wins.
void side_pass(Stage& st, const Obstacle& o, bool riders, std::optional<float>& chosen) {
  if (!riders && o.kind != 4) return;
  // Every rider is listed for every car: a square test first skips those far off, which
  // rollout_hit's distance test would reject anyway (the slack covers its rounding).
  const float reach = (st.r.horizon + o.half_length + 5) * 1.001f + 0.01f;
  if (std::fabs(o.position.x - st.r.origin.x) > reach || std::fabs(o.position.z - st.r.origin.z) > reach) return;
  const CarRolloutHit hit = rollout_hit(st.r, o.position, o.velocity, o.half_length, o.half_width);
  if (!hit.found) return;
  const float y = st.across(o.position) + st.car.lateral;
  const float side = y >= 0 ? -1.0f : 1.0f;
  const float combined = o.half_width + st.r.half_width + 0.9f;
  const float target = y + side * combined;
  bool shift = dot(o.velocity, st.r.forward) > -0.5f && !is_body(st.car) && !goal_active(st.car.lane_shift) &&
               std::fabs(target) <= (riders ? 2.2f : 3.4f);
  if (shift && chosen && std::fabs(*chosen) < std::fabs(target)) shift = false;
  if (shift && oncoming_in_the_way(st, side, hit.distance, combined)) shift = false;
  if (shift) {
    chosen = target;
    st.report.offset = target;
    if (std::fabs(y - st.car.lateral) >= combined - 0.2f) {
      const float pass = core::fmin(core::fmax(hit.speed, 0.0f) + 5, st.speed.target);
      st.lower(st.a * (1 - fourth(st.car.v / core::fmax(pass, 0.1f))));
      return;
    }
  }
  st.follow(hit.distance, hit.speed, 1.5f);
  if (riders) st.report.rider_leads = true;
  if (std::fabs(hit.speed) < 0.5f) st.report.block(hit.distance, !riders);
}

// A horizontal window [x0, x1] x [z0, z1].
struct Window {
  float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
};

// Narrows `w` to the box around what passes the first tests of other_car: ahead (along >= 0),
// level (within 3 m) and within `reach` of the origin. With forward f and its horizontal part
// g, such a point's horizontal offset e has |e| <= reach and g.e >= -3 |f.y|, a disc cut by a
// chord, whose box this takes with a margin for rounding. Leaves `w` alone when it is empty or
// not a number (it then finds no car already), when the frame is not finite or the forward axis
// is too steep for the cut to help.
void clip_to_ahead(const CarRollout& r, float reach, Window& w) {
  if (!(w.x0 <= w.x1 && w.z0 <= w.z1)) return;
  const Vec3 f = r.forward, o = r.origin;
  const float g = std::sqrt(f.x * f.x + f.z * f.z);
  if (!(std::isfinite(o.x) && std::isfinite(o.z) && std::isfinite(f.y) && g > 0.5f && g <= 2.0f && reach >= 0 &&
        std::isfinite(reach)))
    return;
  const float margin = 1 + 1e-3f * (std::fabs(o.x) + std::fabs(o.z) + reach);
  const float radius = reach + margin;
  const float cut = 3 * std::fabs(f.y) / g + margin;  // the chord lies `cut` behind the origin
  const float ux = f.x / g, uz = f.z / g;
  const float chord = std::sqrt(core::fmax(radius * radius - cut * cut, 0.0f)) + margin;
  // The far side of the box along one axis of direction component c (the other d): the whole
  // radius when the arc reaches that way, else the chord's end.
  const auto extent = [&](float c, float d) { return c >= -cut / radius ? radius : -cut * c + chord * std::fabs(d); };
  w.x1 = core::fmin(w.x1, o.x + extent(ux, uz));
  w.x0 = core::fmax(w.x0, o.x - extent(-ux, uz));
  w.z1 = core::fmin(w.z1, o.z + extent(uz, ux));
  w.z0 = core::fmax(w.z0, o.z - extent(-uz, ux));
}

// The records of `order` near a car: a superset of those that pass rollout_hit's first tests
// (ahead, level, within the horizon plus a half length and 5 m; the longest half length here),
// and so of those that pass side_pass's square test too, in list order. The window is the
// square of that reach, cut to the part ahead of the car. False when the order was not built
// from these records (none, or one of other records): they are then all walked.
bool records_near(const RidersByX* order, std::span<const Obstacle> records, const CarRollout& r,
                  std::vector<std::uint32_t>& out) {
  if (order == nullptr || !order->built_from(records)) return false;
  const float reach = (r.horizon + order->longest() + 5) * 1.001f + 0.01f;
  const std::array<float, 4> square = RidersByX::window_of(r.origin.x, r.origin.z, reach);
  Window w{square[0], square[1], square[2], square[3]};
  clip_to_ahead(r, reach, w);
  order->within({w.x0, w.z0, w.x1, w.z1}, out);
  return true;
}

bool riders_near(const CarLookup* lookup, std::span<const Obstacle> riders, const CarRollout& r,
                 std::vector<std::uint32_t>& out) {
  return records_near(lookup != nullptr ? lookup->riders : nullptr, riders, r, out);
}

bool obstacles_near(const CarLookup* lookup, std::span<const Obstacle> obstacles, const CarRollout& r,
                    std::vector<std::uint32_t>& out) {
  return records_near(lookup != nullptr ? lookup->obstacles : nullptr, obstacles, r, out);
}

// The cars that can matter: every sample lies within the horizon (plus twice the nudge) of the
// first along the route, and a hit lies within 1.5 + L + w of a sample; of those only the cars
// ahead, level and within the horizon plus a length and 5 m of the car get past other_car's
// first tests (merge courtesy aside); and the cars whose lane changes concern the car's (the
// merge courtesy). In no order and perhaps twice: the stage puts those it visits in car-list
// order, each once.
void collect_candidates(const TrafficState& state, const TrafficCar& car, const SpeedCommand& speed,
                        const CarRollout& r, const CarLookup& lookup, ObstacleScratch& scratch) {
  const ModelExtents extents = lookup.extents ? *lookup.extents : model_extents(state);
  const float widest = extents.widest, longest = extents.longest;
  scratch.candidates.clear();
  if (!car.route.empty() && r.horizon >= 0) {
    const Vec3 start = speed.route_start ? *speed.route_start : RoutePointCursor(*state.road_graph, car).at(0).point;
    const Vec3 first = start + car.nudge_dir * car.nudge;
    const float reach = r.horizon + 2 * std::fabs(car.nudge) + 1.5f + longest + r.half_width * 1.05f + widest + 0.3f + 0.05f;
    Window w{first.x - reach, first.z - reach, first.x + reach, first.z + reach};
    clip_to_ahead(r, longest + r.horizon + 5, w);
    lookup.cells.collect(w.x0, w.z0, w.x1, w.z1, scratch.candidates);
  }
  if (state.lane_logic == 0 || car.route.empty()) return;
  for (const std::uint32_t j : lookup.cells.urgent_cars())
    if (urgent_towards(state.cars[j], car.route[0])) scratch.candidates.push_back(j);
  if (car.lane_candidate.kind != LaneCandidate::none && car.lane_candidate.urgent != 0)
    for (const SegmentCar& e : cars_on_segment(lookup.cars_by_segment, car.lane_candidate.target))
      scratch.candidates.push_back(static_cast<std::uint32_t>(e.car));
}

// The pieces of the route's polyline that the roll-out's samples can lie on: those met over
// [s - slack, s + horizon + slack] along the route, the first piece open towards the start and
// the last towards the end (where the samples are clamped). The sums of the entries' lengths are
// the cursor's. False when an entry's polyline is not whole or its lengths are out of order or
// out of range (the samples are then made, to be sure).
bool route_pieces(const RoadGraph& graph, const TrafficCar& car, float horizon, std::vector<RoutePiece>& out,
                  float& largest) {
  out.clear();
  largest = 0;
  const float slack = 1 + 1e-3f * (std::fabs(car.s) + std::fabs(horizon));
  const float lo = car.s - slack, hi = car.s + horizon + slack;
  if (!(lo <= hi)) return false;
  float start = 0;
  // The first entry is always walked: a car far before its start has every sample on its first
  // piece, which lies beyond hi then.
  for (std::size_t i = 0; i < car.route.size() && (i == 0 || !(start > hi)); ++i) {
    const RoadSegment& segment = segment_at(graph, car.route[i]);
    const PackedRun run = packed_run(graph, segment);
    const std::size_t n = run.n != 0 ? run.n : segment.points.size();
    const float* lengths = run.n != 0 ? run.lengths : segment.lengths.data();
    // A packed run's polyline is known to be in order.
    if (run.n == 0 && !polyline_in_order(segment)) return false;
    // A piece can hold samples when it ends at lo or after and starts at hi or before; the first
    // piece of all is open before, the last open after (the search stops before the last piece
    // of the last entry). The lengths are in order and not NaN, so over k the first test turns
    // true once and the second false once, both found by bisection: the pieces taken are the
    // run between.
    const bool first_entry = i == 0, last_entry = i + 1 == car.route.size();
    const float* ends = lengths + 1;
    const auto from = static_cast<std::size_t>(
        std::partition_point(ends, ends + (last_entry ? n - 2 : n - 1), [&](float end) { return !(start + end >= lo); }) -
        ends);
    std::size_t to = static_cast<std::size_t>(
        std::partition_point(lengths + from, lengths + n - 1, [&](float begin) { return start + begin <= hi; }) - lengths);
    if (first_entry && from == 0) to = std::max<std::size_t>(to, 1);
    for (std::size_t k = from; k < to; ++k) {
      const float piece = lengths[k + 1] - lengths[k];
      if (!(piece < 1e30f)) return false;
      const Vec3 at = run.n != 0 ? run.points[k].point : segment.points[k];
      const Vec3 direction = run.n != 0 ? run.points[k].direction : piece_direction(segment, k);
      out.push_back({at, direction, piece});
      largest = core::fmax(largest, std::fabs(at.x) + std::fabs(at.y) + std::fabs(at.z) + piece);
    }
    start += segment.length;
  }
  return true;
}

// Whether a body at p (half length l, half width w_o) can be found by rollout_hit on samples
// laid along `pieces` and shifted by at most `shift` (the nudge): a hit needs a sample within
// 1.5 + l along its direction and w across, so p must lie within w + shift of some piece's line,
// and within 1.5 + l + shift of the piece along it. The slack covers the rounding of the samples
// (a few ulps of the numbers at work, where it allows 2e-5 of their size); one slack serves
// every piece, that of the largest (`size`, of route_pieces): a wider slack only lets more
// bodies through to the samples.
bool near_pieces(std::span<const RoutePiece> pieces, float size, const CarRollout& r, float shift, const Vec3& p,
                 float l, float w_o) {
  const float w = r.half_width * 1.05f + w_o + 0.3f;
  const float slack = 0.05f + 2e-5f * (std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z) + size);
  const float reach = 1.5f + l + shift + slack, across = w + shift + slack;
  for (const RoutePiece& piece : pieces) {
    const Vec3 e = p - piece.start;
    const float b = dot(e, piece.direction);
    if (b < -reach || b > piece.length + reach) continue;
    if (!(length(e - piece.direction * b) >= across)) return true;
  }
  return false;
}

}  // namespace

void obstacle_stage(const TrafficState& state, std::size_t index, SpeedCommand& speed,
                    std::span<const Obstacle> obstacles, std::span<const Obstacle> riders, const CarLookup* lookup,
                    ObstacleScratch& scratch, LaneReport& report) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  const TrafficCar& car = state.cars[index];
  const TrafficModel& model = model_of(state, car);
  CarRollout& r = scratch.rollout;
  rollout_frame(state, car, speed.horizon, r);
  // With the lookup the samples are made only when something passes the first tests of
  // rollout_hit (ahead, level, within reach) and comes near enough to the route's pieces (laid
  // out at the first that passes), since nothing else reads them.
  bool anything = lookup == nullptr;
  const bool near_known = riders_near(lookup, riders, r, scratch.near_riders);
  const bool obstacles_known = obstacles_near(lookup, obstacles, r, scratch.near_obstacles);
  // The obstacles that can be hit, in list order: those found near, or all of them.
  const auto each_obstacle = [&](auto&& visit) {
    if (obstacles_known) {
      for (const std::uint32_t j : scratch.near_obstacles) visit(obstacles[j]);
    } else {
      for (const Obstacle& o : obstacles) visit(o);
    }
  };
  if (lookup != nullptr) {
    collect_candidates(state, car, speed, r, *lookup, scratch);
    const float shift = car.nudge != 0 ? std::fabs(car.nudge) * length(car.nudge_dir) * 1.01f : 0.0f;
    enum { unknown, known, unsure } pieces = unknown;
    const auto may_hit = [&](const Vec3& p, float l, float w_o) {
      const Vec3 e = p - r.origin;
      if (dot(r.forward, e) < 0 || std::fabs(p.y - r.origin.y) > 3 || length(e) > r.horizon + l + 5) return false;
      if (pieces == unknown)
        pieces = std::isfinite(shift) && route_pieces(*state.road_graph, car, r.horizon, scratch.pieces, scratch.pieces_size)
                     ? known
                     : unsure;
      return pieces == unsure || near_pieces(scratch.pieces, scratch.pieces_size, r, shift, p, l, w_o);
    };
    for (const std::uint32_t j : scratch.candidates) {
      if (anything) break;
      if (j == index || j >= state.cars.size() || (speed.leader && speed.leader->car == j)) continue;
      const TrafficModel& m = model_of(state, state.cars[j]);
      anything = may_hit(car_position(state.cars[j]), half_length_of(m), half_width_of(m));
    }
    each_obstacle([&](const Obstacle& o) { anything = anything || may_hit(o.position, o.half_length, o.half_width); });
    if (near_known) {
      for (const std::uint32_t j : scratch.near_riders)
        anything = anything || may_hit(riders[j].position, riders[j].half_length, riders[j].half_width);
    } else {
      for (const Obstacle& o : riders) anything = anything || may_hit(o.position, o.half_length, o.half_width);
    }
  }
  if (anything) rollout_samples(state, car, speed.horizon, r);
  const float a = model.max_accel;
  Stage st{state, index, car, r, speed, report, a, 2 * std::sqrt(3 * a), 1 + 0.25f * car.decision_distance,
           state.lane_logic != 0};
  if (speed.leader && speed.leader->blocking) report.block(speed.leader->gap, speed.leader->standing);

  // Without samples rollout_hit finds nothing (it has no group to test), so of other_car only
  // the merge courtesy can act, and the obstacle and side passes none.
  const bool sampled = !r.samples.empty();
  const auto visit = [&](std::size_t j) {
    if (j == index || (speed.leader && speed.leader->car == j)) return;
    if (!sampled && !(st.lane_logic && may_give_way(car, state.cars[j]))) return;
    other_car(st, j);
  };
  if (lookup != nullptr) {
    // Whether anything may be hit does not depend on the candidates' order; the visits do, and
    // go in car-list order, each once (without samples, only the merge courtesy's pairs).
    std::vector<std::uint32_t>& candidates = scratch.candidates;
    if (!sampled)
      std::erase_if(candidates, [&](std::uint32_t j) {
        return !(st.lane_logic && j < state.cars.size() && may_give_way(car, state.cars[j]));
      });
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const std::uint32_t j : candidates)
      if (j < state.cars.size()) visit(j);
  } else {
    for (std::size_t j = 0; j < state.cars.size(); ++j) visit(j);
  }

  if (!sampled) return;
  each_obstacle([&](const Obstacle& o) {
    if (st.lane_logic && o.kind == 4) return;
    const CarRolloutHit hit = rollout_hit(r, o.position, o.velocity, o.half_length, o.half_width);
    if (!hit.found) return;
    st.follow(hit.distance, hit.speed, o.kind != 0 ? 1.5f : st.s0);
    if (o.kind == 1 && hit.distance < 10) report.near_chase = true;
    if (o.kind == 0 && std::fabs(hit.speed) < 0.5f) report.block(hit.distance, st.lane_logic);
  });

  std::optional<float> chosen;
  if (near_known) {
    for (const std::uint32_t j : scratch.near_riders) side_pass(st, riders[j], true, chosen);
  } else {
    for (const Obstacle& o : riders) side_pass(st, o, true, chosen);
  }
  if (st.lane_logic) each_obstacle([&](const Obstacle& o) { side_pass(st, o, false, chosen); });
}

}  // namespace brenvik::game::traffic
