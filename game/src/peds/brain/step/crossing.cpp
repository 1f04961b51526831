/*
 * Takes a pedestrian over a road, from waiting at the edge to arriving on the lane of the chosen
 * turn. The wait compares the crossing time with the time the lights stay red and with the
 * predicted paths of nearby cars, then fixes the start and end points in the Cross activity. While
 * crossing, each step judges the cars again and picks a pace along that line, or starts a dive.
 * The pace is stored in the activity, so one step's alarm carries into the next. Both handlers
 * work on copies of the activity and must write changes back to p.state.
 */
#include "brenvik/game/peds/brain/step/crossing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/activity_rules.hpp"
#include "brenvik/game/peds/mod/clip_motion.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/traffic/decide/signals.hpp"

namespace brenvik::game {

using namespace peds_math;

namespace {

// With the 0.25 s step this bounds the light search to 384 samples.
constexpr float window_reach = 96.0f;
constexpr float window_step = 0.25f;
constexpr float give_up_after = 40.0f;
constexpr float max_lat = 1.1f;
constexpr float hurry_speed = 3.2f;
constexpr float inf = std::numeric_limits<float>::infinity();

// The horizontal distance from p to the segment a-b; a segment of squared length 1e-8 or less
// counts as its first point.
float point_segment_distance(Vec3 p, Vec3 a, Vec3 b) {
  const float dx = b.x - a.x, dz = b.z - a.z;
  const float l2 = dx * dx + dz * dz;
  float h = 0;
  // The clamp keeps the nearest point between the two ends; without it the distance would be to
  // the endless line.
  if (l2 > 1e-8f) h = core::fclamp(((p.x - a.x) * dx + (p.z - a.z) * dz) / l2, 0.0f, 1.0f);
  return std::hypot(p.x - (a.x + h * dx), p.z - (a.z + h * dz));
}

// The sign tells on which side of the line a-b the point c lies; zero means on it.
float orientation(Vec3 a, Vec3 b, Vec3 c) { return (b.x - a.x) * (c.z - a.z) - (b.z - a.z) * (c.x - a.x); }

// Segments that cross properly are 0 apart; otherwise the least distance is at one of the four
// ends. Touching or collinear segments give a zero product and fall through to the end distances.
float segment_distance(Vec3 a, Vec3 b, Vec3 c, Vec3 e) {
  const bool crossing = orientation(a, b, c) * orientation(a, b, e) < 0 && orientation(c, e, a) * orientation(c, e, b) < 0;
  if (crossing) return 0;
  return std::min({point_segment_distance(a, c, e), point_segment_distance(b, c, e), point_segment_distance(c, a, b),
                   point_segment_distance(e, a, b)});
}

// Urgency is the position of the alternative in CrossPace, so reordering that variant changes
// which pace wins.
int pace_rank(const CrossPace& pace) { return static_cast<int>(pace.index()); }

CrossPace more_urgent(const CrossPace& a, const CrossPace& b) { return pace_rank(b) > pace_rank(a) ? b : a; }

float entry_s(const PavementLane& lane, float dir) { return dir > 0 ? 0.0f : lane.length; }

// Step 7 of the wait: the first plain turn at the end walked to, else the way back.
void give_up_crossing(Ped& p, const Turn& turn, const FootwayGraph& graph) {
  const PavementLane& lane = lane_at(graph, p.lane ? *p.lane : turn.to);
  const auto& turns = p.dir > 0 ? lane.end_turns : lane.start_turns;
  const auto plain = std::find_if(turns.begin(), turns.end(), [](const Turn& t) { return !t.crossing; });
  if (plain != turns.end()) {
    const float old_dir = p.dir;
    p.lane = plain->to;
    p.s = entry_s(lane_at(graph, plain->to), plain->dir);
    p.dir = plain->dir;
    // The offset changes sign when the direction along the lane flips: 0.4 walked at dir 1 becomes
    // -0.4 at dir -1. This is why old_dir is saved before p.dir is overwritten.
    p.lat = core::fclamp(plain->dir * p.lat * old_dir, -max_lat, max_lat);
  } else {
    p.dir = -p.dir;
  }
  enter_activity(p, activity::Walk{});
}

// The height along the crossing line at the pedestrian's progress.
float height_on_line(const Vec3& pos, const Vec3& from, const Vec3& to, Vec3 u, float l) {
  // Dividing by l needs the caller's floor of 0.1 on the line's length.
  const float k = core::fclamp(dot_2d(sub(pos, from), u) / l, 0.0f, 1.0f);
  return from.y + (to.y - from.y) * k;
}

struct CarVerdict {
  std::optional<CrossPace> pace;
  std::optional<CrossPace> dive_escape;  // Hurry or Back: the dive this car forces
};

// Step 3 for one car: the pace it asks for, or the dive it forces.
CarVerdict judge_car(const Ped& p, const NearCar& car, Vec3 u, float c) {
  // The caller has already dropped cars slower than 1.2, so the divisions by v hold.
  const float v = std::hypot(car.velocity.x, car.velocity.z);
  const Vec3 uc{car.velocity.x / v, 0, car.velocity.z / v};
  const Vec3 n = unit_2d(-uc.z, uc.x).value_or(Vec3{1, 0, 0});
  const Vec3 rel{p.pos.x - car.position.x, 0, p.pos.z - car.position.z};
  // The gap g runs from the car's front, plus 0.3, to the pedestrian along its travel. With
  // half_length 2.2 and the pedestrian 10 ahead of the centre, g is 7.5 and lc is 5; at g <= -5
  // the car has passed.
  const float g = dot_2d(rel, uc) - car.half_length - 0.3f;
  const float lc = 2 * (car.half_length + 0.3f);
  if (g <= -lc) return {};
  const float m = car.half_width + 0.8f;
  const float b = dot_2d(rel, n);
  // The pedestrian crosses a strip of half-width m around the car's path at speed r. For b = -3, m
  // = 1.7 and r = 1.5 it enters at 0.87 s and leaves at 3.13 s. Moving parallel inside the strip
  // keeps the infinite times.
  const float r = c * dot_2d(u, n);
  float t_in = -inf, t_out = inf;
  if (std::fabs(r) < 0.001f) {
    if (std::fabs(b) >= m) return {};
  } else {
    const float t1 = (-m - b) / r, t2 = (m - b) / r;
    t_in = std::min(t1, t2);
    t_out = std::max(t1, t2);
    if (t_out <= 0) return {};
  }
  // The car occupies the spot from arrive to gone, with half a second to spare at both ends. For v
  // = 10, g = 7.5 and lc = 5 that is 0.75 to 1.75, so the strip times above would conflict.
  const float arrive = core::fmax(g, 0.0f) / v;
  const float gone = (lc + g) / v + 0.5f;
  if (core::fmax(t_in, 0.0f) > gone || arrive - 0.5f > t_out) return {};
  // The braking needed to stop 1 short of the pedestrian: 100 / 13, about 7.7, for v = 10 and g =
  // 7.5. A car that is not dynamic is expected to brake at up to 4; the floor of 0.1 keeps the
  // divisor positive at close range.
  const float k = v * v / (2 * core::fmax(g - 1, 0.1f));
  if (k <= 4 && !car.dynamic) return {k > 1.5f ? CrossPace(cross_pace::Hurry{}) : CrossPace(cross_pace::Walk{}), {}};
  // Still outside the strip: stop if its edge is within 1 at this speed, otherwise ask nothing
  // yet.
  if (t_in > 0) {
    if (t_in * c <= 1.0f) return {cross_pace::Hold{}, {}};
    return {};
  }
  // Inside the strip, the shorter way out wins, with 0.5 in favour of going on. With 2.4 ahead and
  // 1.0 behind the answer is back, and escape is 1.0 / 3.2 + 0.3, about 0.61 s.
  const float ahead = t_out * c, behind = -t_in * c;
  const bool back = ahead > behind + 0.5f;
  const CrossPace pace = back ? CrossPace(cross_pace::Back{}) : CrossPace(cross_pace::Hurry{});
  const float escape = (back ? behind : ahead) / hurry_speed + 0.3f;
  if (g < 17 && escape > arrive && p.since_dive >= 10) return {pace, pace};
  return {pace, {}};
}

void start_dive(Ped& p, activity::Cross& cross, Vec3 u, const NearCar& car, bool back) {
  const float v = std::hypot(car.velocity.x, car.velocity.z);
  const Vec3 n = unit_2d(-car.velocity.z / v, car.velocity.x / v).value_or(Vec3{1, 0, 0});
  // The dive goes square to the car's path, on the side the crossing leads to, or the opposite
  // side when going back.
  const float s = std::copysign(1.0f, dot_2d(u, n)) * (back ? -1.0f : 1.0f);
  const Vec3 e = scale(n, s);
  p.vel = {4 * e.x, 0, 4 * e.z};
  const bool left = std::sin(p.heading) * e.z - std::cos(p.heading) * e.x < 0;
  p.since_dive = 0;
  cross.pace = cross_pace::Dive{left, 0.9f};
}

// The far side: on the turn's lane at its entry, at the preferred offset, walking (or fleeing).
void arrive(const PedsState& state, Ped& p, const Turn& turn) {
  const PavementLane& next = lane_at(footways_of(state), turn.to);
  p.lane = turn.to;
  p.s = entry_s(next, turn.dir);
  p.dir = turn.dir;
  p.lat = p.home_lat;
  if (p.fear > 0) enter_activity(p, activity::Flee{p.threat});
  else enter_activity(p, activity::Walk{});
}

}  // namespace

std::pair<Vec3, Vec3> crossing_points(const Ped& ped, std::uint32_t target_lane, float dir,
                                      const FootwayGraph& footways) {
  Vec3 from = ped.pos;
  // On a lane the start is the lane place at the current offset, not the actual position.
  if (ped.lane) {
    const LanePoint at = lane_point_at(lane_at(footways, *ped.lane), ped.s);
    from = add(at.point, scale(lane_side(at.tangent), ped.lat));
  }
  const PavementLane& target = lane_at(footways, target_lane);
  const LanePoint entry = lane_point_at(target, entry_s(target, dir));
  const Vec3 side = lane_side(scale(entry.tangent, dir));
  return {from, add(entry.point, scale(side, ped.home_lat))};
}

bool road_clear(const Vec3& a, const Vec3& b, float t, std::span<const NearCar> cars) {
  for (const NearCar& car : cars) {
    if (!car_finite(car)) continue;
    const float r = core::fmax(car.half_length, car.half_width);
    if (std::hypot(car.velocity.x, car.velocity.z) < 0.5f) {
      // The negated comparison makes a NaN distance count as blocked.
      if (!(point_segment_distance(car.position, a, b) >= r + 0.3f)) return false;
      continue;
    }
    // A moving car is taken to hold its velocity for the crossing time and 1.5 s more: at 10 m/s
    // and t = 4 it sweeps 55 m.
    const Vec3 e = add(car.position, scale(car.velocity, t + 1.5f));
    if (!(segment_distance(a, b, car.position, e) >= r + 1.5f)) return false;
  }
  return true;
}

float crossing_window(const std::array<std::uint8_t, 4>& signals, float clock) {
  if (std::all_of(signals.begin(), signals.end(), [](std::uint8_t s) { return s == 0; })) return window_reach;
  // Lights read on a clock that is not finite would all show held: the road is taken as moving.
  if (!std::isfinite(clock)) return 0;
  for (int k = 0;; ++k) {
    const float tau = static_cast<float>(k) * window_step;
    // The answer falls on the step grid: a light that stops being red at 5.1 s is found at 5.25 s.
    if (!(tau < window_reach)) return window_reach;
    for (const std::uint8_t s : signals)
      if (s != 0 && traffic::signal_state_at(s, clock + tau) != traffic::SignalState::Red) return tau;
  }
}

float crossing_window_cached(PedsState& state, const std::array<std::uint8_t, 4>& signals, float clock) {
  CrossingWindowCache& cache = state.crossing_windows;
  // Comparing bits lets a NaN clock match itself, so the cache is not emptied on every call.
  if (!(std::bit_cast<std::uint32_t>(cache.clock) == std::bit_cast<std::uint32_t>(clock))) {
    cache.clock = clock;
    cache.windows.clear();
  }
  for (const auto& [lights, window] : cache.windows)
    if (lights == signals) return window;
  const float window = crossing_window(signals, clock);
  // Each clock sees only the crossings near the pedestrians; past that many distinct light sets
  // the search is simply made again.
  if (cache.windows.size() < 256) cache.windows.emplace_back(signals, window);
  return window;
}

HandlerEnd handle_wait_cross(const BrainCall& call) {
  settle_on_lane(call.state, call.index, call.dt);
  Ped& p = call.ped();
  const FootwayGraph& graph = footways_of(call.state);
  const auto wait = std::get<activity::Wait>(p.state);
  const auto [from, to] = crossing_points(p, wait.turn.to, wait.turn.dir, graph);
  const float tc = distance(to, from) / p.walk_speed;
  const float window = crossing_window_cached(call.state, wait.turn.signals, call.input.own.signal_clock);
  // The lights need to stay red for 80% of the walking time: 7 m at 1.4 m/s takes 5 s and needs 4
  // s. The cars are checked over the full time.
  const bool go = window >= 0.8f * tc && road_clear(from, to, tc, call.input.cars);
  const float target = std::atan2(to.x - from.x, to.z - from.z);
  if (std::isfinite(target)) {
    // Turning is limited per call, not by dt: about 12 degrees during the first 0.2 s, then 24.
    // Wrapping the difference turns the short way round.
    const float limit = p.state_time < 0.2f ? 0.20944f : 0.418879f;
    p.heading = wrap_heading(p.heading + core::fclamp(wrap_heading(target - p.heading), -limit, limit));
  }
  if (go) {
    enter_activity(p, activity::Cross{from, to, wait.turn, cross_pace::Walk{}});
    return HandlerEnd::contact;
  }
  const float waited = wait.timer + call.dt;
  if (waited > give_up_after) give_up_crossing(p, wait.turn, graph);
  else p.state = activity::Wait{wait.turn, waited};
  return HandlerEnd::contact;
}

HandlerEnd handle_cross(const BrainCall& call) {
  PedsState& state = call.state;
  const float dt = call.dt;
  Ped& p = call.ped();
  auto cross = std::get<activity::Cross>(p.state);
  // A crossing line that is not finite cannot be walked: the pedestrian is put on the far lane as
  // on arrival.
  if (!finite(cross.from) || !finite(cross.to)) {
    arrive(state, p, cross.turn);
    return HandlerEnd::contact;
  }
  // Points that coincide on the ground give no direction, so +z stands in, and the floor on l
  // prevents a division by zero.
  const Vec3 u = unit_2d(cross.to.x - cross.from.x, cross.to.z - cross.from.z).value_or(Vec3{0, 0, 1});
  const float l = core::fmax(distance(cross.to, cross.from), 0.1f);
  if (auto* dive = std::get_if<cross_pace::Dive>(&cross.pace)) {
    p.pos.x += p.vel.x * dt;
    p.pos.z += p.vel.z * dt;
    p.vel = scale(p.vel, core::fmax(1 - 2.5f * dt, 0.0f));
    p.pos.y = height_on_line(p.pos, cross.from, cross.to, u, l);
    dive->timer -= dt;
    if (!(dive->timer > 0)) {
      p.vel = {};
      // The line restarts where the dive ended, so the rest of the crossing is not pulled back to
      // the old one.
      cross.from = p.pos;
      cross.pace = cross_pace::Hurry{};
    }
    p.state = cross;
    return HandlerEnd::contact;
  }
  const bool calm_pace = std::holds_alternative<cross_pace::Walk>(cross.pace);
  // Hold and Back last one step unless a car asks again; the next step starts from Hurry, not
  // Walk.
  CrossPace working = calm_pace ? CrossPace(cross_pace::Walk{}) : CrossPace(cross_pace::Hurry{});
  const float c = calm_pace && p.fear <= 0 ? 1.1f * p.walk_speed : hurry_speed;
  const bool alt = state.config.alt_walker != 0;
  if (!p.scripted && p.vitals.health > 0) {
    for (const NearCar& car : call.input.cars) {
      if (!car_finite(car) || !(car.dynamic || alt)) continue;
      const float v = std::hypot(car.velocity.x, car.velocity.z);
      if (!(v >= 1.2f)) continue;
      // The range grows with speed: half_length 2.2 at 10 m/s gives 86.2. Cars more than 4 above
      // or below are on another level.
      if (distance_2d(p.pos, car.position) > car.half_length + 4 + 8 * v || std::fabs(p.pos.y - car.position.y) > 4)
        continue;
      const CarVerdict verdict = judge_car(p, car, u, c);
      if (verdict.dive_escape) {
        start_dive(p, cross, u, car, std::holds_alternative<cross_pace::Back>(*verdict.dive_escape));
        p.state = cross;
        return HandlerEnd::contact;
      }
      if (verdict.pace) working = more_urgent(working, *verdict.pace);
    }
  }
  float speed = c;
  if (std::holds_alternative<cross_pace::Hurry>(working)) speed = hurry_speed;
  else if (std::holds_alternative<cross_pace::Hold>(working)) speed = 0;
  else if (std::holds_alternative<cross_pace::Back>(working)) speed = -hurry_speed;
  const Vec3 push = near_peds_push(state, call.index);
  const float along = dot_2d(sub(p.pos, cross.from), u);
  const Vec3 q{cross.from.x + u.x * along, 0, cross.from.z + u.z * along};
  // A pull of twice the sideways error leads back to the line, so 0.5 m off adds 1 m/s;
  // neighbours' push counts half.
  const Vec3 wanted{2 * (q.x - p.pos.x) + u.x * speed + 0.5f * push.x, 0,
                    2 * (q.z - p.pos.z) + u.z * speed + 0.5f * push.z};
  const auto lane = p.lane;
  // The steering runs with no lane set, and the lane is restored afterwards.
  p.lane.reset();
  steer_ped(p, wanted, dt, footways_of(state));
  p.lane = lane;
  p.pos.y = height_on_line(p.pos, cross.from, cross.to, u, l);
  // Measured along the line, so a pedestrian pushed sideways or past the end still arrives.
  if (dot_2d(sub(cross.to, p.pos), u) <= 0.05f) {
    arrive(state, p, cross.turn);
    return HandlerEnd::contact;
  }
  cross.pace = working;
  p.state = cross;
  return HandlerEnd::contact;
}

}  // namespace brenvik::game
