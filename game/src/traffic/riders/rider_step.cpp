#include "brenvik/game/traffic/riders/rider_step.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/decide/rollout_hit.hpp"
#include "brenvik/game/traffic/decide/signals.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/lanes/exit_choice.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/physical/car_boxes.hpp"
#include "brenvik/game/traffic/riders/rollout_miss.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float dt = 1.0f / 120.0f;
constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;

const RoadSegment& seg(const RoadGraph& g, SegmentId id) {
  if (id >= g.segments.size()) index_out_of_bounds("road segment", id, g.segments.size());
  return g.segments[id];
}

// The rider normal of a direction: its horizontal perpendicular towards the side riders keep.
Vec3 rider_normal(const RoadGraph& g, Vec3 d) {
  const float len = std::hypot(d.z, d.x);
  if (!(len > 0)) return {};
  const Vec3 n{d.z / len, 0, -d.x / len};
  return g.oncoming_on_minus ? n : -n;
}

float path_remaining(const RoadGraph& g, const TrafficRider& r) {
  float total = 0;
  for (SegmentId id : r.path) total += seg(g, id).length;
  return total - r.s;
}

// The desired speed through a connector of straightness sigma.
float corner_speed(float desired, float sigma) {
  return desired > 2.5f ? 2.5f + sigma * sigma * (desired - 2.5f) : desired;
}

void extend_path(TrafficState& state, const RoadGraph& g, TrafficRider& r, std::vector<SegmentId>& exits) {
  const float horizon = 25 + 0.5f * r.v * r.v + 2 * r.v;
  while (r.path.size() < max_rider_path && path_remaining(g, r) < horizon) {
    const RoadSegment& last = seg(g, r.path.back());
    exits.clear();
    RiderExits walk = rider_exits(g, last.next, last.cycle_exits);
    while (const auto id = walk.next()) exits.push_back(*id);
    if (exits.empty()) return;
    std::uint32_t total = 0;
    std::vector<std::uint32_t> weights;
    weights.reserve(exits.size());
    for (SegmentId id : exits) {
      const RoadSegment& exit = seg(g, id);
      const auto ends = connector_ends_of(exit.kind);
      const RoadSegment& target = ends ? seg(g, ends->to) : exit;
      const std::uint32_t w = is_cycle(target.kind) || target.lateral_offset > 0 ? 3 : 1;
      weights.push_back(w);
      total += w;
    }
    std::uint32_t k = state.rng.index_below(total);
    SegmentId chosen = exits.front();
    for (std::size_t i = 0; i < exits.size(); ++i) {
      if (weights[i] > k) {
        chosen = exits[i];
        break;
      }
      k -= weights[i];
    }
    r.path.push_back(chosen);
  }
}

// Whether a point lies clearly outside the square of half side `reach` around `centre`: then
// it is also beyond that distance, and a test that rejects points farther than `reach` would
// reject it. The slack covers the rounding of the exact distance, so only points that test
// would reject are skipped and every result stays the same; NaN is never skipped.
bool clearly_beyond(const Vec3& centre, const Vec3& p, float reach) {
  const float r = reach * 1.001f + 0.01f;
  return std::fabs(p.x - centre.x) > r || std::fabs(p.z - centre.z) > r;
}

// The working lists of one rider step, kept per thread so that steps reuse their storage.
struct RiderScratch {
  std::vector<SegmentId> exits;
  const CarCells* cells = nullptr;      // the step's cars filed by position, or none
  std::vector<std::uint32_t> bodies;    // the physical cars
  float longest = 0;                    // the cars' largest half length; infinite when one is NaN
  std::vector<std::uint32_t> near;      // the cars near the roll-out
  std::vector<CarStateRecord> records;  // per car, its state record once made in this step
  std::vector<std::uint8_t> made;       // per car, whether `records` holds it
  std::vector<float> accels;
  Rollout rollout;
};

// The largest half length of the cars, infinite when one is NaN (then no car may be left out).
float longest_half_length(const TrafficState& state) {
  float longest = 0;
  for (const TrafficCar& car : state.cars) {
    const float half = car_half_length(state, car);
    if (std::isnan(half)) return std::numeric_limits<float>::infinity();
    longest = std::max(longest, half);
  }
  return longest;
}

// Fills `near` with the cars, in car order, that pass the square test around the roll-out, and
// makes their state records. Only cars filed near it can pass: the window, grown by the longest
// car and slack for rounding, holds every car that test keeps. The cells file a physical car by
// its body's centre, not its origin, so the physical cars are always looked at; without cells
// (or with a window that is not finite) every car is.
void cars_near_rollout(const TrafficState& state, RiderScratch& w) {
  const Rollout& rollout = w.rollout;
  const float half = (rollout.reach + w.longest + 3) * 1.01f + 1;
  const float x0 = rollout.origin.x - half, x1 = rollout.origin.x + half;
  const float z0 = rollout.origin.z - half, z1 = rollout.origin.z + half;
  w.near.clear();
  if (w.cells != nullptr && w.cells->size() == state.cars.size() && std::isfinite(x0) && std::isfinite(x1) &&
      std::isfinite(z0) && std::isfinite(z1)) {
    w.cells->collect(x0, z0, x1, z1, w.near);
    w.near.insert(w.near.end(), w.bodies.begin(), w.bodies.end());
    std::sort(w.near.begin(), w.near.end());
    w.near.erase(std::unique(w.near.begin(), w.near.end()), w.near.end());
  } else {
    for (std::size_t k = 0; k < state.cars.size(); ++k) w.near.push_back(static_cast<std::uint32_t>(k));
  }
  // The square test on the record's position and half length, before the rest is made.
  std::erase_if(w.near, [&](std::uint32_t k) {
    const TrafficCar& car = state.cars[k];
    return clearly_beyond(rollout.origin, car_origin(car), rollout.reach + car_half_length(state, car) + 3);
  });
  for (const std::uint32_t k : w.near)
    if (w.made[k] == 0) {
      w.records[k] = car_state(state, state.cars[k]);
      w.made[k] = 1;
    }
}

struct Follow {
  float v = 0;
  float free_term = 0;
  // The intelligent-driver term of a gap G with standstill s0, time gap T and speed u ahead.
  float term(float gap, float s0, float headway, float u) const {
    const float wanted = s0 + core::fmax(0.0f, headway * v + v * (v - core::fmax(u, 0.0f)) / 3.6331806f);
    const float ratio = wanted / core::fmax(gap, 0.05f);
    return core::fmax(free_term - 1.1f * ratio * ratio, -9.0f);
  }
};

// The roll-out's start, axis and reach, without samples.
void start_rollout(const RoadGraph& g, const TrafficRider& r, float reach, float half_length, Rollout& out) {
  out.origin = r.position;
  out.forward = r.direction;
  out.reach = reach;
  out.half_length = half_length;
  out.oncoming_on_minus = g.oncoming_on_minus;
  out.samples.clear();
}

// The samples every 1.5 m along the rider's path from where it stands, to the roll-out's reach.
void fill_samples(const RoadGraph& g, const TrafficRider& r, Rollout& out) {
  const float reach = out.reach;
  // Past the path's end every sample would repeat the end point, so the samples stop one step
  // beyond it: a huge speed cannot make the list huge.
  const float remaining = path_remaining(g, r);
  for (int step = 0;; ++step) {
    const float a = 1.5f * static_cast<float>(step);
    if (!(a <= reach) || !(a <= remaining + 1.5f)) break;
    std::size_t j = 0;
    float x = r.s + a;
    while (j + 1 < r.path.size() && x > seg(g, r.path[j]).length) {
      x -= seg(g, r.path[j]).length;
      ++j;
    }
    const RoadSegment& s = seg(g, r.path[j]);
    if (j + 1 == r.path.size()) x = core::fmin(x, s.length);
    const SegmentPlace place = segment_frame_at(g, r.path[j], x);
    const float o = j == 0 && std::fabs(x - r.s) < 3 ? r.offset : lane_offset_at(g, r.path[j], x);
    out.samples.push_back({place.point + rider_normal(g, place.direction) * o, a, place.direction, o});
  }
}

// Whether a car filed near the roll-out, another rider or an obstacle may lie beside it, by the
// tests the loops of rider_acceleration make before they look at the samples.
bool anything_ahead(const TrafficState& state, std::size_t index, std::span<const Obstacle> obstacles,
                    const RiderScratch& w) {
  const Rollout& rollout = w.rollout;
  for (const std::uint32_t k : w.near)
    if (!surely_missed_by_rollout(rollout, w.records[k].position, w.records[k].half_length)) return true;
  for (std::size_t k = 0; k < state.riders.size(); ++k) {
    if (k == index) continue;
    const Vec3& p = state.riders[k].position;
    if (clearly_beyond(rollout.origin, p, rollout.reach + rollout.half_length + 3)) continue;
    if (!surely_missed_by_rollout(rollout, p, rollout.half_length)) return true;
  }
  for (const Obstacle& o : obstacles)
    if (o.kind != 3 && !surely_missed_by_rollout(rollout, o.position, o.half_length)) return true;
  return false;
}

// A standing thing beside the rider's way: pass it on the inside when there is room.
void pass_or_follow(float& accel, std::optional<float>& pass, const TrafficRider& r, const Follow& f,
                    float free_slow, const RolloutHit& hit, float half_width) {
  const float p = hit.lateral - (half_width + 0.8f);
  if (p < -1) {
    accel = core::fmin(accel, f.term(hit.distance, 1.5f, 1.0f, hit.speed));
    return;
  }
  pass = pass ? core::fmin(*pass, p) : p;
  if (hit.distance > 3 || r.offset <= p + 0.05f) {
    accel = core::fmin(accel, free_slow);
  } else {
    accel = core::fmin(accel, f.term(hit.distance, 1.5f, 1.0f, hit.speed));
  }
}

float rider_acceleration(TrafficState& state, const RoadGraph& g, const TrafficStepInput& input, std::size_t index,
                         JunctionMarks& marks, RiderScratch& w) {
  Rollout& rollout = w.rollout;
  TrafficRider& r = state.riders[index];
  const float half_length = state.rider_settings->half_length;
  const RoadSegment& here = seg(g, r.path[0]);
  float desired = r.desired_speed;
  if (is_connector(here.kind)) desired = corner_speed(desired, here.straightness);

  const float v = r.v;
  const float reach = v * v / 3 + 12 + 2 * v;
  float x = -r.s;
  for (SegmentId id : r.path) {
    if (x > reach) break;
    const RoadSegment& s = seg(g, id);
    if (is_connector(s.kind) && x > 0) {
      const float c = corner_speed(r.desired_speed, s.straightness);
      desired = core::fmin(desired, std::sqrt(3 * x + c * c));
    }
    x += s.length;
  }
  const auto free_towards = [&](float speed) {
    const float q = v / core::fmax(speed, 0.1f);
    return 1.1f * (1 - q * q * q * q);
  };
  const Follow f{v, free_towards(desired)};
  const float free_slow = free_towards(core::fmin(desired, 4.0f));
  float accel = f.free_term;
  std::optional<float> pass;

  start_rollout(g, r, reach, half_length, rollout);
  cars_near_rollout(state, w);
  // With nothing that could lie beside the roll-out, no test below finds a hit: a third of the
  // riders in a busy street are alone on theirs, and the samples are most of a rider's cost.
  if (anything_ahead(state, index, input.obstacles, w)) fill_samples(g, r, rollout);
  for (const std::uint32_t k : w.near) {
    const CarStateRecord& c = w.records[k];
    const auto hit = rollout_point_hit(rollout, c.position, c.velocity, c.half_length, c.half_width);
    if (!hit) continue;
    if (length(c.velocity) > 0.5f) {
      accel = core::fmin(accel, f.term(hit->distance, 1.5f, 1.0f, hit->speed));
    } else {
      pass_or_follow(accel, pass, r, f, free_slow, *hit, c.half_width);
    }
  }
  // No rider has moved yet in this step: the others are read as they stood at its start.
  for (std::size_t k = 0; k < state.riders.size(); ++k) {
    if (k == index) continue;
    const TrafficRider& other = state.riders[k];
    if (clearly_beyond(rollout.origin, other.position, rollout.reach + half_length + 3)) continue;
    const auto hit = rollout_point_hit(rollout, other.position, other.velocity, half_length, 0.3f);
    if (hit && dot(other.direction, r.direction) > -0.5f)
      accel = core::fmin(accel, f.term(hit->distance, 1.0f, 0.8f, hit->speed));
  }
  for (const Obstacle& o : input.obstacles) {
    if (o.kind == 3) continue;
    const auto hit = rollout_point_hit(rollout, o.position, o.velocity, o.half_length, o.half_width);
    if (!hit) continue;
    if (o.kind == 1 || o.kind == 2 || length(o.velocity) > 0.5f) {
      accel = core::fmin(accel, f.term(hit->distance, 1.5f, 1.0f, hit->speed));
    } else {
      pass_or_follow(accel, pass, r, f, free_slow, *hit, o.half_width);
    }
  }

  bool held = false;
  if (!is_connector(here.kind) && r.path.size() >= 2 && !r.committed) {
    const float to_junction = here.length - r.s;
    if (to_junction <= v * v / 4 + 4) {
      const SignalState light = signal_state_at(here.lights, signal_time(state));
      const bool go = light == SignalState::Green || (light == SignalState::Amber && to_junction < v * v / 6);
      bool conflict = false;
      for (SegmentId id : seg(g, r.path[1]).conflicts) conflict = conflict || marks.is_marked(id);
      if (go && (!conflict || r.waiting > 15)) {
        r.committed = 1;
        r.waiting = 0;
        marks.mark(r.path[1]);
      } else {
        accel = core::fmin(accel, f.term(to_junction - half_length + 0.3f, 0.5f, 0.8f, 0));
        held = true;
      }
    }
  }
  const RoadSegment& last = seg(g, r.path.back());
  const float remaining = path_remaining(g, r);
  if (last.next.empty() && last.cycle_exits.empty() && remaining < reach)
    accel = core::fmin(accel, f.term(remaining - half_length, 0.5f, 0.8f, 0));
  if (pass) {
    r.pass_target = *pass;
    r.pass_timer = 0.8f;
  }
  if (held && v < 0.5f) r.waiting += dt;
  return core::fclamp(accel, -6.0f, 1.1f);
}

float move_towards(float value, float goal, float step) {
  if (std::fabs(goal - value) <= step) return goal;
  return value + std::copysign(step, goal - value);
}

// Adds an angle step, keeping the angle in [0, 2 pi); a step that is not finite changes nothing.
float turn_angle(float angle, float step) {
  if (!std::isfinite(step)) return angle;
  float a = std::fmod(angle + step, two_pi);
  if (a < 0) a += two_pi;
  return a;
}

void move_rider(const TrafficState& state, const RoadGraph& g, const FrameCollision* world, TrafficRider& r,
                float accel) {
  const RiderSettings& rs = *state.rider_settings;
  r.braking = accel < -0.6f;
  r.v = core::fmax(r.v + accel * dt, 0.0f);
  const float d = r.v * dt;
  r.s += d;
  while (r.s >= seg(g, r.path[0]).length) {
    if (r.path.size() > 1) {
      r.s -= seg(g, r.path[0]).length;
      r.path.erase(r.path.begin());
      r.waiting = 0;
      if (is_connector(seg(g, r.path[0]).kind)) r.committed = 0;
    } else {
      r.s = seg(g, r.path[0]).length;
      r.v = 0;
      break;
    }
  }
  float goal = lane_offset_at(g, r.path[0], r.s);
  if (r.pass_timer > 0) {
    r.pass_timer -= dt;
    goal = core::fmin(goal, r.pass_target);
  }
  r.offset = move_towards(r.offset, goal, core::fmin(0.25f * d, 0.005f));

  const SegmentPlace place = segment_frame_at(g, r.path[0], r.s);
  Vec3 at = place.point + rider_normal(g, place.direction) * r.offset;
  if (world != nullptr)
    if (const auto h = world->frame_ground_height({at.x, at.y + 0.6f, at.z}, 0.0f); h && std::fabs(*h - at.y) < 0.8f)
      at.y = *h;
  Vec3 direction = r.direction;
  if (const float len = std::hypot(place.direction.x, place.direction.z); len > 0)
    direction = {place.direction.x / len, 0, place.direction.z / len};
  r.velocity = (at - r.position) * 120.0f;
  if (length(r.velocity) > 20.0f) r.velocity = direction * r.v;
  const Vec3 old = r.direction;
  const float turn = std::atan2(direction.x * old.z - old.x * direction.z, dot(old, direction));
  r.heading_rate += (turn * 120 - r.heading_rate) / 24;
  r.position = at;
  r.direction = direction;

  float foot_goal = 0;
  if (r.v < 0.3f) {
    r.stopped_time += dt;
  } else {
    r.stopped_time = 0;
  }
  if (r.v < 0.3f && r.stopped_time > 0.4f) {
    foot_goal = 1;
  } else {
    foot_goal = accel <= 0.3f && r.v <= 1.0f ? r.foot_down : 0.0f;
  }
  r.foot_down = move_towards(r.foot_down, foot_goal, 1.0f / 48);
  if (r.foot_down == 0) r.foot_side = g.oncoming_on_minus ? 1.0f : -1.0f;
  const float lean_goal = core::fclamp(std::atan(r.heading_rate * r.v / 9.81f), -0.5f, 0.5f);
  r.lean += (lean_goal * (1 - r.foot_down) + r.foot_side * 0.2f * r.foot_down - r.lean) / 30;
  const float steer_goal = core::fclamp(std::atan(r.heading_rate * rs.wheelbase / core::fmax(r.v, 1.0f)), -0.6f, 0.6f);
  r.steer += (steer_goal - r.steer) / 18;
  r.wheel_angle = turn_angle(r.wheel_angle, d / rs.wheel_radius);
  r.pedalling = accel > -0.25f && r.v > 0.4f;
  if (r.pedalling) r.crank_angle = turn_angle(r.crank_angle, d / (rs.gear_ratio * rs.wheel_radius));
}

}  // namespace

void rider_step(TrafficState& state, const TrafficStepInput& input, JunctionMarks& marks, const CarCells* cells) {
  if (!state.rider_settings || !state.road_graph || state.riders.empty()) return;
  const RoadGraph& g = *state.road_graph;
  thread_local RiderScratch w;
  for (TrafficRider& r : state.riders) extend_path(state, g, r, w.exits);

  w.cells = cells;
  w.bodies.clear();
  for (std::size_t k = 0; k < state.cars.size(); ++k)
    if (is_body(state.cars[k])) w.bodies.push_back(static_cast<std::uint32_t>(k));
  w.longest = longest_half_length(state);
  w.records.resize(state.cars.size());
  w.made.assign(state.cars.size(), 0);
  w.accels.resize(state.riders.size());
  for (std::size_t i = 0; i < state.riders.size(); ++i) w.accels[i] = rider_acceleration(state, g, input, i, marks, w);
  for (std::size_t i = 0; i < state.riders.size(); ++i) move_rider(state, g, input.world, state.riders[i], w.accels[i]);
  w.cells = nullptr;  // they are the caller's, for this step only
}

}  // namespace brenvik::game::traffic
