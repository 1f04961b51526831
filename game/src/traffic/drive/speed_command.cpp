/*
 * Computes the acceleration a traffic car asks for. It first settles cars that do not drive
 * normally, then lowers a target speed for limits, connectors and bends within a horizon, and
 * finally brakes for the nearest car ahead. The cursor walks the route forward once, so sampling
 * several points does not search each segment anew.
 */
#include "brenvik/game/traffic/drive/speed_command.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/decide/signals.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

// Strongest braking either car-following formula may ask for; without it a tiny gap would give a
// huge value.
constexpr float min_command = -9.0f;

// min(T, candidate), where a NaN candidate leaves T unchanged.
float lower(float t, float candidate) { return candidate < t ? candidate : t; }

}  // namespace

// A body's velocity may point away from its heading; for other cars it is the speed along the
// heading.
Vec3 velocity_of(const TrafficCar& car) {
  if (const auto* body = std::get_if<Body>(&car.motion); body && body->state) return body->state->velocity;
  return car_forward(car) * car.v;
}

// The speed factor comes after the floor of 2, so the result may be lower than that. Limit 20,
// limit factor 1.1 and speed factor 0.9 give 22 * 0.9 = 19.8 if the top speed allows it.
float limited_speed(float limit, const TrafficCar& car, const TrafficModel& m) {
  return core::fmax(core::fmin(limit * car.limit_factor, m.top_speed * 0.95f), 2.0f) * car.speed_factor;
}

// Gives the place x metres ahead of the car. Calls should go forward: the cursor does not return
// to an entry it has left, and a smaller x would then be clamped to the start of the present one.
// The car's s and route must not change while it is in use.
SegmentPlace RoutePointCursor::at(float x) {
  if (entry_ >= car_->route.size()) return {car_position(*car_), car_forward(*car_)};
  const float a = entry_distance(x);
  if (!walkable_ || std::isnan(a)) return segment_point_at(*segment_, a);
  const float s = seek_piece(a);
  const float* lengths = lengths_;
  const std::size_t k = piece_;
  const float piece = lengths[k + 1] - lengths[k];
  // A piece of almost no length gives its start point instead of a division by nearly zero.
  const float t = piece > 1e-4f ? (s - lengths[k]) / piece : 0.0f;
  if (run_.n != 0) {
    const Vec3 p0 = run_.points[k].point, p1 = run_.points[k + 1].point;
    return {p0 + (p1 - p0) * t, run_.points[k].direction};
  }
  const Vec3 p0 = segment_->points[k], p1 = segment_->points[k + 1];
  return {p0 + (p1 - p0) * t, piece_direction(*segment_, k)};
}

// Same walk as at, without working out the point.
Vec3 RoutePointCursor::direction_at(float x) {
  if (entry_ >= car_->route.size()) return car_forward(*car_);
  const float a = entry_distance(x);
  if (!walkable_ || std::isnan(a)) return segment_point_at(*segment_, a).direction;
  seek_piece(a);
  return run_.n != 0 ? run_.points[piece_].direction : piece_direction(*segment_, piece_);
}

// Moves to the entry where x falls (the last one past the route's end) and gives the distance
// along it.
float RoutePointCursor::entry_distance(float x) {
  const auto& route = car_->route;
  if (segment_ == nullptr) enter(route[entry_]);
  float a = core::fmax(x, 0.0f) + car_->s - passed_;
  for (;;) {
    const float metres = segment_->length;
    // A distance exactly at the end stays on this entry, and a NaN stops here too. With s = 90 on
    // a 100 m entry, x = 30 gives 120, so the point lies 20 into the next one.
    if (!(a > metres) || entry_ + 1 == route.size()) return a;
    passed_ += metres;
    a -= metres;
    ++entry_;
    enter(route[entry_]);
  }
}

// Keeps pointers into the graph's own length tables, so the graph must stay unchanged while the
// cursor lives. Both sources are set up alike, which lets seek_piece treat them as one.
void RoutePointCursor::enter(SegmentId id) {
  segment_ = &segment_at(*graph_, id);
  run_ = packed_run(*graph_, *segment_);
  if (run_.n != 0) {
    n_ = run_.n;
    lengths_ = run_.lengths;
    walkable_ = true;  // packed runs are walkable ones
  } else {
    n_ = segment_->points.size();
    lengths_ = segment_->lengths.data();
    walkable_ = n_ >= 2 && segment_->lengths.size() == n_ && segment_->length >= 0;
  }
  piece_ = 0;
  piece_found_ = false;
}

// The piece of segment_point_at for distance a (not NaN) on a walkable entry, found by walking
// on from the last one: the last whose start length is at most a clamped, which it returns.
float RoutePointCursor::seek_piece(float a) {
  const std::size_t n = n_;
  const float* lengths = lengths_;
  const float s = core::fclamp(a, 0.0f, segment_->length);
  // The last piece serves as a start only if it does not begin beyond s; a step back within the
  // entry searches again.
  if (!piece_found_ || piece_ + 1 >= n || lengths[piece_] > s) {
    // A fresh start on this entry: the piece segment_point_at finds; later calls walk on.
    piece_ = run_.n != 0 ? ordered_piece(lengths, n, segment_->length, s) : searched_piece(lengths, n, s);
  }
  while (piece_ + 2 < n && lengths[piece_ + 1] <= s) ++piece_;
  piece_found_ = true;
  return s;
}

// Car-following formula of the Intelligent Driver Model with a standing obstacle; it can only
// lower the command. With max_accel 3 and speed 6 the wanted gap is 1 + 4.8 + 36 / 6 = 11.8. At
// just that gap and a target of 12, the result is 3 * (1 - 0.0625) - 3, about -0.19.
float stop_braking(float command, float gap, float speed, float target, float max_accel) {
  const float s = core::fmax(gap, 0.05f);
  const float c = core::fmax(target, 0.1f);
  const float s_star = 1.0f + core::fmax(0.0f, 0.8f * speed + speed * speed / (2 * std::sqrt(max_accel * 3.0f)));
  const float ratio = speed / c;
  const float q = s_star / s;
  const float acc = core::fmax(max_accel * (1 - ratio * ratio * ratio * ratio) - max_accel * q * q, min_command);
  return core::fmin(command, acc);
}

SpeedCommand acceleration_command(TrafficState& state, std::size_t index, SegmentCars cars_by_segment) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  TrafficCar& car = state.cars[index];
  // Every path returns `out` itself, so that it is built in place of the result.
  SpeedCommand out;
  const auto settle = [&](float command) {
    out.command = command;
    out.settled = true;
  };
  // The order sets the precedence: a held car gets 0 even under a halt order. These cases come
  // before the route and model checks, so such a car needs neither.
  if (car.reserved != 0 || car.held != 0)
    settle(0);
  else if (std::holds_alternative<order::Halt>(car.order))
    settle(-9);
  else if (car.hit_pause)
    settle(-6);
  else if (car.track)
    settle(0);
  if (out.settled) return out;
  if (car.model >= state.models.size()) index_out_of_bounds("traffic model", car.model, state.models.size());
  if (car.route.empty()) index_out_of_bounds("car route", 0, 0);
  const TrafficModel& model = state.models[car.model];
  const RoadGraph& graph = *state.road_graph;
  const float a = model.max_accel;
  const float own_half = half_length_of(model);
  const RoadSegment& current = segment_at(graph, car.route[0]);
  const bool roam = std::holds_alternative<order::Roam>(car.order);
  const bool on_lane = std::holds_alternative<Lane>(current.kind);

  // A committed car that can still stop before a light that will not let it through gives up.
  if (state.lane_logic != 0 && car.committed != 0 && !roam && car.route.size() >= 2 && on_lane) {
    const float d = current.length - car.s - own_half;
    // v² / 7 is the stopping distance at a braking of 3.5: 28 at speed 14. A car with less room
    // stays committed and drives through.
    if (d >= car.v * car.v / 7 && !can_clear_signal(current.lights, signal_time(state), d, car.v, a)) car.committed = 0;
  }

  float target = 0;
  float cap = 0;
  if (current.speed_limit > 0) {
    // Roaming raises the speed by half but not past the model's top speed.
    const float base = limited_speed(current.speed_limit, car, model);
    target = roam ? core::fmin(1.5f * base, model.top_speed) : base;
    cap = 250;
  } else {
    target = model.cruise_speed * car.speed_factor;
    const bool fast_road = (current.flags & 0x20) != 0 ||
                           (car.route.size() > 1 && (segment_at(graph, car.route[1]).flags & 0x20) != 0);
    if (fast_road) target += 3.2f;
    if (roam) target *= 1.5f;
    cap = 90;
  }
  // At speed 20 this is 80 + 20 + 40 = 140; on an entry without a limit it is cut to 90.
  const float horizon = core::fmin(car.v * car.v / 5 + 20 + 2 * car.v, cap);

  const float t0 = target;
  // Blends from 4 for a straightness of 0 up to the full target at 1: with t0 = 14 and 0.5 it
  // gives 4 + 0.25 * 10 = 6.5. It uses the saved t0, so several connectors do not lower one
  // another's cap.
  const auto connector_cap = [&](const RoadSegment& x) {
    return core::fmin(core::fmax(t0, 4.0f), core::fmax(4 + x.straightness * x.straightness * (t0 - 4), 4.0f));
  };
  if (!on_lane) target = connector_cap(current);
  float d = current.length - car.s;
  for (std::size_t i = 1; i < car.route.size() && !(d > horizon); ++i) {
    const RoadSegment& entry = segment_at(graph, car.route[i]);
    // Twice a braking of 2 times the distance, from v² = c² + 2 * 2 * d. A cap of 6 lying 16 ahead
    // allows sqrt(36 + 64) = 10 now, so the car slows gradually.
    const float reach = 4 * core::fmax(d, 0.0f);
    if (!std::holds_alternative<Lane>(entry.kind)) {
      const float c = connector_cap(entry);
      target = lower(target, std::sqrt(c * c + reach));
    }
    if (!roam && entry.speed_limit > 0) {
      const float c = limited_speed(entry.speed_limit, car, model);
      target = lower(target, std::sqrt(c * c + reach));
    }
    d += entry.length;
  }

  RoutePointCursor cursor(graph, car);
  const SegmentPlace start = cursor.at(0);
  out.route_start = start.point;
  const float d1 = current.speed_limit > 0 ? core::fmax(0.5f * car.v, 8.0f) : 8.0f;
  // Looking no further than a nearly straight first entry, no two directions met are 0.049 rad
  // apart, and no bend counts.
  const bool straight_ahead =
      current.nearly_straight && (!(core::fmax(d1 * 4.0f, 0.0f) + car.s > current.length) || car.route.size() == 1);
  if (state.curve_check != 0 && !straight_ahead) {
    const Vec3 first = start.direction;
    for (int k = 1; k <= 4; ++k) {
      const float at = d1 * static_cast<float>(k);
      const float c = core::fclamp(dot(first, cursor.direction_at(at)), -1.0f, 1.0f);
      // acos(0.9988) is below 0.049: a bend that gentle (a straight above all) cannot count, and
      // the arc cosine is left out there.
      if (c > 0.9988f) continue;
      const float theta = std::acos(c);
      // at / theta estimates the bend radius and 3 the sideways acceleration allowed; 2 * at
      // grants room to slow down. A turn of 0.5 rad over 20 gives sqrt(120 + 40), about 12.6.
      if (theta > 0.05f) target = lower(target, std::sqrt(3 * at / theta + 2 * at));
    }
  }

  const float ratio = car.v / core::fmax(target, 0.1f);
  // Fades to 0 as the speed reaches the target and turns negative above it; at half the target it
  // is still 0.94 of a.
  const float free = a * (1 - ratio * ratio * ratio * ratio);
  out.command = free;
  out.target = target;
  out.horizon = horizon;
  out.free = free;

  // The nearest car ahead on the route within the horizon.
  float along = -car.s;
  // along starts at -s, so adding a car's s gives the distance between centres. Entries are
  // visited in order and the search ends at the first with a car ahead, which is therefore the
  // nearest.
  for (std::size_t i = 0; i < car.route.size() && along <= horizon; ++i) {
    const SegmentId id = car.route[i];
    const SegmentCar* best = nullptr;
    for (const SegmentCar& other : cars_on_segment(cars_by_segment, id)) {
      if (other.car == index || (i == 0 && !(other.s > car.s))) continue;
      if (best == nullptr || other.s < best->s) best = &other;
    }
    if (best != nullptr) {
      if (best->car >= state.cars.size()) index_out_of_bounds("traffic car", best->car, state.cars.size());
      const TrafficCar& leader = state.cars[best->car];
      if (leader.model >= state.models.size())
        index_out_of_bounds("traffic model", leader.model, state.models.size());
      const float gap = along + best->s - own_half - half_length_of(state.models[leader.model]);
      // Only the leader's speed along this car's heading counts; a crossing or oncoming one is
      // treated as standing.
      const float c = core::fmax(0.0f, dot(velocity_of(leader), car_forward(car)));
      const float s0 = 1 + 0.25f * car.decision_distance;
      // Wanted gap: at equal speeds of 10 the first term is 0, leaving 12 plus s0. With a decision
      // distance of 4, s0 is 2; a real gap of 28 then makes q = 0.5 and takes a / 4 off the free
      // acceleration.
      const float s_star = core::fmax(car.v * (car.v - c) / (2 * std::sqrt(3 * a)) + 1.2f * car.v, 0.0f) + s0;
      const float q = s_star / core::fmax(gap, 0.05f);
      out.command = core::fmin(out.command, core::fmax(free - a * q * q, min_command));
      const bool blocking = c < 0.5f;
      // Narrower than blocking: the leader must also be a body or under a halt order, so a car
      // merely waiting in a queue does not count.
      const bool standing = blocking && state.lane_logic != 0 &&
                            (std::holds_alternative<Body>(leader.motion) ||
                             std::holds_alternative<order::Halt>(leader.order));
      out.leader = RouteLeader{best->car, gap, c, blocking, standing};
      break;
    }
    along += segment_at(graph, id).length;
  }
  return out;
}

}  // namespace brenvik::game::traffic
