/*
 * Chooses a lateral offset, a pace and a speed cap for a fleeing car by simulating candidate
 * drives over the next three seconds. The route ahead is sampled into a corridor with widths,
 * obstacles, nearby cars and the start state; a simple car model is rolled along it for each
 * offset, the recorded contacts are scored, and the plan then slides towards the winner.
 * Clearances measured at the start are shared by the simulations, so a car already touching
 * something can still pull away. Obstacles must stay sorted by sample, since the simulation
 * searches them by bisection.
 */
#include "brenvik/game/traffic/brenviks/flee_planning.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
// Free distance wanted around obstacles. Falling below it makes a margin record, which lowers the
// score; a contact needs a clearance below 0.
constexpr float obstacle_margin = 0.75f;
constexpr float car_margin = 0.4f;

struct P2 {
  float x = 0, z = 0;
};
P2 operator-(P2 a, P2 b) { return {a.x - b.x, a.z - b.z}; }
float dot(P2 a, P2 b) { return a.x * b.x + a.z * b.z; }
float len(P2 a) { return std::sqrt(a.x * a.x + a.z * a.z); }

// Unit horizontal direction of (x, z); (0, 1) when it has no length.
P2 unit_or_z(float x, float z) {
  const float l = std::sqrt(x * x + z * z);
  return l > 0 ? P2{x / l, z / l} : P2{0, 1};
}

// The corners go round the box in order, so entries j and (j + 1) % 4 form a side, which
// rectangle_gap relies on.
std::array<P2, 4> box_corners(P2 c, P2 h, float half_width, float half_length) {
  const P2 r{h.z, -h.x};  // the box's right
  const P2 f{h.x * half_length, h.z * half_length}, s{r.x * half_width, r.z * half_width};
  return {P2{c.x + f.x + s.x, c.z + f.z + s.z}, P2{c.x + f.x - s.x, c.z + f.z - s.z},
          P2{c.x - f.x - s.x, c.z - f.z - s.z}, P2{c.x - f.x + s.x, c.z - f.z + s.z}};
}

float point_segment_distance(P2 p, P2 a, P2 b) {
  const P2 ab = b - a;
  const float l2 = dot(ab, ab);
  const float u = l2 > 0 ? core::fclamp(dot(p - a, ab) / l2, 0.0f, 1.0f) : 0.0f;
  return len(p - P2{a.x + u * ab.x, a.z + u * ab.z});
}

// The separating-axis distance between two rectangles: the least distance when apart, minus the
// least penetration depth when they overlap.
float rectangle_gap(const std::array<P2, 4>& a, P2 ha, const std::array<P2, 4>& b, P2 hb) {
  const std::array<P2, 4> axes{ha, P2{ha.z, -ha.x}, hb, P2{hb.z, -hb.x}};
  float least_overlap = inf;
  bool apart = false;
  // Two rectangles are apart exactly when their shadows separate on one of these four side
  // directions. Shadows that just touch overlap by 0 and do not count as apart.
  for (const P2 axis : axes) {
    float amin = inf, amax = -inf, bmin = inf, bmax = -inf;
    for (const P2 p : a) amin = std::min(amin, dot(p, axis)), amax = std::max(amax, dot(p, axis));
    for (const P2 p : b) bmin = std::min(bmin, dot(p, axis)), bmax = std::max(bmax, dot(p, axis));
    const float overlap = std::min(amax, bmax) - std::max(amin, bmin);
    if (overlap < 0) apart = true;
    least_overlap = std::min(least_overlap, overlap);
  }
  if (!apart) return -least_overlap;
  // Between separate rectangles the shortest line has a corner of one of them at an end, so
  // testing each one's corners against the other's sides is enough.
  float best = inf;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      best = std::min(best, point_segment_distance(a[i], b[j], b[(j + 1) % 4]));
      best = std::min(best, point_segment_distance(b[i], a[j], a[(j + 1) % 4]));
    }
  return best;
}

float half_diagonal(float half_width, float half_length) { return std::sqrt(half_width * half_width + half_length * half_length); }

// Where a braking box stands at time t.
P2 box_position_at(const MovingBox& box, float t) {
  const float speed = std::sqrt(box.vx * box.vx + box.vz * box.vz);
  if (speed < 0.001f) return {box.x, box.z};
  // The box brakes in a straight line at 3 m/s² and then stands still. From 12 m/s it stops after
  // 4 s and 24 m (12 * 4 - 1.5 * 16), and any later t gives that same place.
  const float tau = std::min(t, speed / 3.0f);
  const float s = speed * tau - 1.5f * tau * tau;
  return {box.x + box.vx / speed * s, box.z + box.vz / speed * s};
}

// Gives 0 for an empty span as well, so an index from here is usable only when there are samples.
std::size_t nearest_sample(std::span<const CorridorSample> samples, float x, float z) {
  std::size_t best = 0;
  float best_d2 = inf;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float dx = samples[i].x - x, dz = samples[i].z - z;
    const float d2 = dx * dx + dz * dz;
    if (d2 < best_d2) best_d2 = d2, best = i;
  }
  return best;
}

// Rises by at most up and falls by at most down without passing the goal, so acceleration and
// braking can have different limits.
float move_towards(float value, float goal, float up, float down) {
  if (goal > value) return std::min(goal, value + up);
  return std::max(goal, value - down);
}

// The list holds only obstacles that were too close at the start, so null means this one began
// with enough room.
const std::pair<std::size_t, float>* find_start(const StartClearances& c, std::size_t index) {
  for (const auto& entry : c.obstacles)
    if (entry.first == index) return &entry;
  return nullptr;
}

// Undoes the rotated centre offset, so the result is the point that the car's half width and half
// length are measured from in the planning pose.
Vec3 body_reference(const VehicleState& body) {
  const Vec3 offset{body.params.centre_x, body.params.cog_height, body.params.cog_z};
  return body.position - rotate(body.orientation, offset);
}

CorridorSample sample_at(const RoutePlan& plan, std::span<const Vec3> points, std::uint64_t piece, float fraction) {
  const RouteFrame f = route_frame_at(plan.edges, points, piece, fraction);
  if (!plan.edges.empty()) return {f.point.x, f.point.z, f.axis_x, f.axis_z, f.left_width, f.right_width};
  // Without edges the corridor is 3.5 m each side, its axis the piece's right-hand normal.
  const Vec3 a = points[piece], b = points[piece + 1];
  const float dx = b.x - a.x, dz = b.z - a.z, l = std::sqrt(dx * dx + dz * dz);
  const float ux = l > 0 ? dx / l : 0, uz = l > 0 ? dz / l : 0;
  return {f.point.x, f.point.z, uz, -ux, 3.5f, 3.5f};
}

float piece_length(std::span<const Vec3> points, std::uint64_t i) {
  return std::hypot(points[i + 1].x - points[i].x, points[i + 1].z - points[i].z);
}

}  // namespace

PlanningParams planning_params(const VehicleState& body, float half_width, float half_length) {
  const auto& w = body.params.shape.wheels;
  PlanningParams p;
  p.half_width = half_width;
  p.half_length = half_length;
  // Distance between the mean z of wheels 0 and 1 and that of wheels 2 and 3: values of 1.3, 1.3,
  // -1.4 and -1.4 give 2.7. The floor of 1.5 matters because rollout and try_turn divide by the
  // wheelbase.
  p.wheelbase = core::fmax(std::abs((w[0].centre.z + w[1].centre.z - w[2].centre.z - w[3].centre.z) / 2), 1.5f);
  p.max_steer = body.params.max_steer_angle;
  p.max_lateral = body.params.tyre_grip * 9.81f;
  p.steer_allowance = body.params.slip_angle_peak;
  p.accel = 3.0f;
  // Braking is planned with 80 percent of the grip: a tyre_grip of 1 gives 9.81 sideways but about
  // 7.85 for braking.
  p.brake = 0.8f * body.params.tyre_grip * 9.81f;
  return p;
}

std::optional<FleeCorridor> build_flee_corridor(const RoutePlan& plan, std::span<const Vec3> points,
                                                RoutePosition at, const VehicleState& body, float half_width,
                                                float half_length, std::span<const NearCar> near_cars) {
  const std::size_t n = points.size();
  if (n < 2) return std::nullopt;
  const Vec3 forward = rotate(body.orientation, Vec3{0, 0, 1});
  const float forward_speed = body.velocity.x * forward.x + body.velocity.y * forward.y + body.velocity.z * forward.z;
  const float v = core::fmax(forward_speed, 0.0f);
  // Covers the steering look-ahead, three seconds at the present speed and 20 m to spare. At 20
  // m/s that is 20 + 60 + 20 = 100 m.
  const float limit = core::fmax(0.8f * v + 4, 5.0f) + 3 * v + 20;

  FleeCorridor c;
  std::uint64_t piece = std::min<std::uint64_t>(at.piece, n - 2);
  // h is the distance into the current piece, and what is left over carries into the next one, so
  // samples stay 1 m apart along the route across vertices. On a 10.4 m piece sampled from 0 the
  // last sample is at 10 and the next piece begins at 0.6.
  float h = at.fraction * piece_length(points, piece);
  std::size_t taken = 0;
  for (;;) {
    const float length = piece_length(points, piece);
    while (h <= length + 0.0001f && static_cast<float>(taken) <= limit) {
      c.samples.push_back(sample_at(plan, points, piece, core::fclamp(h / core::fmax(length, 1e-6f), 0.0f, 1.0f)));
      ++taken;
      h += 1.0f;
    }
    if (piece + 1 >= n - 1 || static_cast<float>(taken) > limit) break;
    h -= length;
    ++piece;
  }
  // nearest_sample and rollout need at least one sample, so the route's end stands in.
  if (c.samples.empty()) c.samples.push_back(sample_at(plan, points, n - 2, 1.0f));

  // A nonzero kind makes the obstacle soft: rollout notes the touch but drives on. Hit marks are
  // added as hard obstacles of radius 0.5.
  for (const AheadObstacle& o : plan.ahead_obstacles)
    c.obstacles.push_back({o.x, o.z, nearest_sample(c.samples, o.x, o.z), o.size, o.kind != 0});
  for (const HitMark& m : plan.hit_marks)
    c.obstacles.push_back({m.x, m.z, nearest_sample(c.samples, m.x, m.z), 0.5f, false});
  // rollout finds its window with lower_bound on sample, and StartClearances refers to obstacles
  // by index, so this order must not change afterwards.
  std::stable_sort(c.obstacles.begin(), c.obstacles.end(),
                   [](const CorridorObstacle& a, const CorridorObstacle& b) { return a.sample < b.sample; });

  for (const NearCar& other : near_cars) {
    const P2 heading = unit_or_z(other.forward.x, other.forward.z);
    c.cars.push_back({other.position.x, other.position.z, other.velocity.x, other.velocity.z, heading.x, heading.z,
                      other.half_width, other.half_length});
  }

  c.params = planning_params(body, half_width, half_length);
  const Vec3 origin = body_reference(body);
  const P2 heading = unit_or_z(forward.x, forward.z);
  c.start.pose = {origin.x, origin.z, heading.x, heading.z};
  c.start.speed = v;
  // Yaw rate over speed: 0.5 rad/s at 10 m/s is 0.05, a radius of 20 m. At 2 m/s or less the
  // quotient would be erratic, so the start counts as straight.
  c.start.curvature = v > 2 ? body.angular_velocity.y / v : 0.0f;
  c.start.offset = plan.lateral_offset;
  return c;
}

// Works in the car's own frame, with absolute values folding all four corners into one. Inside the
// box the result is minus the depth to the nearest side. With half sizes 0.9 and 2.2, an obstacle
// 2 to the side, 1 ahead and of radius 0.5 gives 2 - 0.9 - 0.5 = 0.6.
float obstacle_clearance(const PlanningParams& params, PlanPose pose, const CorridorObstacle& obstacle) {
  const P2 d{obstacle.x - pose.x, obstacle.z - pose.z};
  const float f = std::abs(d.x * pose.hx + d.z * pose.hz);
  const float s = std::abs(d.x * pose.hz - d.z * pose.hx);
  const float out_side = s - params.half_width, out_front = f - params.half_length;
  float distance = 0;
  if (out_side <= 0 && out_front <= 0) {
    distance = std::max(out_side, out_front);
  } else {
    const float a = std::max(out_side, 0.0f), b = std::max(out_front, 0.0f);
    distance = std::sqrt(a * a + b * b);
  }
  return distance - obstacle.radius;
}

BoxGap box_gap_at(float x, float z, float axis_x, float axis_z, float half_width, float half_length,
                  const MovingBox& box, float t) {
  const P2 at = box_position_at(box, t);
  const float speed = std::sqrt(box.vx * box.vx + box.vz * box.vz);
  // Uses the same braking of 3 m/s² as box_position_at, so speed and place agree: from 12 m/s, 6
  // is left at 2 s.
  const float left = speed < 0.001f ? 0.0f : std::max(speed - 3.0f * t, 0.0f);
  BoxGap g;
  if (speed >= 0.001f) g.vx = box.vx / speed * left, g.vz = box.vz / speed * left;
  const P2 own_h = unit_or_z(axis_x, axis_z), other_h = unit_or_z(box.hx, box.hz);
  g.gap = rectangle_gap(box_corners({x, z}, own_h, half_width, half_length), own_h,
                        box_corners(at, other_h, box.half_width, box.half_length), other_h);
  return g;
}

// Notes what is already too close before the car moves. Later checks compare with these values,
// for otherwise a car pressed against a wall would find every way out blocked.
StartClearances start_clearances(PlanBoxes boxes, const PlanningParams& params, PlanPose pose) {
  StartClearances c;
  const float reach = half_diagonal(params.half_width, params.half_length) + obstacle_margin + 1.0f;
  for (std::size_t i = 0; i < boxes.obstacles.size(); ++i) {
    const CorridorObstacle& o = boxes.obstacles[i];
    if (std::hypot(o.x - pose.x, o.z - pose.z) > reach) continue;
    const float clearance = obstacle_clearance(params, pose, o);
    if (clearance < obstacle_margin) c.obstacles.emplace_back(i, clearance);
  }
  // Cars get one entry each, near or far, because the readers look them up by position in the
  // list; obstacles are stored with their index instead.
  for (const MovingBox& box : boxes.cars)
    c.cars.push_back(box_gap_at(pose.x, pose.z, pose.hx, pose.hz, params.half_width, params.half_length, box, 0).gap);
  return c;
}

// Drives one candidate until the horizon or the first hard contact. Along the way it keeps the
// first margin breach and the first soft touch, each with its time and driven distance.
RolloutResult rollout(std::span<const CorridorSample> samples, PlanBoxes boxes, const StartClearances& clearances,
                      const PlanningParams& params, const StartState& start, const OffsetCandidate& candidate,
                      float horizon) {
  RolloutResult result;
  if (samples.empty()) return result;
  PlanPose pose = start.pose;
  std::size_t current = nearest_sample(samples, pose.x, pose.z);
  float offset = start.offset, v = start.speed, k = start.curvature, t = 0, driven = 0;
  bool soft_done = false;
  const float own_diagonal = half_diagonal(params.half_width, params.half_length);
  // The lock and the allowance are below a right angle for any real car; beyond it they do not limit.
  const float tan_max_steer =
      params.max_steer >= 0 && params.max_steer < 1.5707f ? std::tan(params.max_steer) : std::numeric_limits<float>::max();
  const float tan_allowance = std::tan(core::fclamp(params.steer_allowance, 0.0f, 1.5707f));

  while (t < horizon) {
    // Above 15 m/s the step shrinks so that it covers about 0.75 m, which keeps the car from
    // jumping over a thin obstacle; at 30 m/s it is 0.025 s. The last term makes the run end on
    // the horizon.
    const float dt = std::min({0.75f / std::max(v, 1.0f), 0.05f, horizon - t});
    offset = move_towards(offset, candidate.offset, candidate.lateral_rate * dt, candidate.lateral_rate * dt);

    // Steer at a point ahead on the corridor, displaced by the offset.
    const float ahead = std::round(std::max(std::max(0.8f * v + 4, 5.0f) * candidate.pace, 5.0f));
    const CorridorSample& aim = samples[std::min<std::size_t>(current + static_cast<std::size_t>(ahead), samples.size() - 1)];
    // The corridor may be narrower at the aim point than where the offset was chosen.
    const float o = core::fclamp(offset, -aim.left, aim.right);
    const P2 d{aim.x + o * aim.axis_x - pose.x, aim.z + o * aim.axis_z - pose.z};
    // f is the distance ahead and s the distance to the right in the car's frame.
    const float f = d.x * pose.hx + d.z * pose.hz, s = d.x * pose.hz - d.z * pose.hx;
    // The pure-pursuit steer atan(2 wb sin(alpha) / distance), alpha = atan2(s, max(f, 0.1)),
    // clamped to the lateral-acceleration limit plus the allowance and to the lock, is kept as
    // its tangent: the curvature wants tan(steer) and every clamp is monotonic in it.
    const float fa = std::max(f, 0.1f);
    const float sin_alpha = s / std::sqrt(s * s + fa * fa);
    const float tan_steer = 2 * params.wheelbase * sin_alpha / std::max(len(d), 2.0f);
    const float a = params.wheelbase * params.max_lateral / (v * v);
    float tan_limit = tan_max_steer;
    // The tangent of a sum: (a + b) / (1 - a * b). Once the product reaches 1 the summed angle is
    // a right angle or more and cannot limit. At standstill a is infinite, the test fails and only
    // the lock counts.
    if (a * tan_allowance < 1) tan_limit = std::min(tan_limit, (a + tan_allowance) / (1 - a * tan_allowance));
    if (!(tan_limit >= 0)) tan_limit = 0;
    const float k_limit = 0.9f * params.max_lateral / (v * v);
    const float k_target =
        core::fclamp(core::fclamp(tan_steer, -tan_limit, tan_limit) / params.wheelbase, -k_limit, k_limit);
    // The steering lags: a step of 0.05 s closes a third of the gap to the target curvature.
    k += (k_target - k) * std::min(dt / 0.15f, 1.0f);
    v = std::max(move_towards(v, candidate.target_speed, params.accel * dt, params.brake * dt), 0.0f);

    const float turn = v * dt * k, c = std::cos(turn), sn = std::sin(turn);
    // Normalising at each step keeps rounding from slowly changing the heading's length.
    const P2 h = unit_or_z(pose.hx * c + pose.hz * sn, pose.hz * c - pose.hx * sn);
    pose.hx = h.x, pose.hz = h.z;
    pose.x += v * dt * pose.hx, pose.z += v * dt * pose.hz;
    driven += v * dt;
    t += dt;
    while (current + 1 < samples.size()) {
      const auto d2 = [&](std::size_t i) {
        const float dx = samples[i].x - pose.x, dz = samples[i].z - pose.z;
        return dx * dx + dz * dz;
      };
      // Moves forward only while the next sample is nearer, so a later part of the route that
      // passes close by cannot capture the car.
      if (!(d2(current + 1) < d2(current))) break;
      ++current;
    }

    float least = inf, least_margin = inf;
    ContactRecord raw, margin;
    // Obstacles are filed under their nearest sample, so only those within eight samples of the
    // car are looked at.
    const std::size_t lo = current > 8 ? current - 8 : 0;
    const auto first = std::lower_bound(boxes.obstacles.begin(), boxes.obstacles.end(), lo,
                                        [](const CorridorObstacle& ob, std::size_t s0) { return ob.sample < s0; });
    for (auto it = first; it != boxes.obstacles.end() && it->sample <= current + 8; ++it) {
      // Farther than the box's half diagonal, its radius and the margin, it cannot touch any record.
      const float ox = it->x - pose.x, oz = it->z - pose.z, reach = own_diagonal + it->radius + obstacle_margin;
      if (ox * ox + oz * oz > reach * reach) continue;
      const std::size_t index = static_cast<std::size_t>(it - boxes.obstacles.begin());
      const float clearance = obstacle_clearance(params, pose, *it);
      const auto* at_start = find_start(clearances, index);
      // An obstacle that was too close at the start is ignored until the gap shrinks by more than
      // 0.02, so moving away or sliding along it is allowed.
      if (at_start && clearance >= at_start->second - 0.02f) continue;
      if (it->soft) {
        // A soft touch is recorded once and does not end the run; it costs score through
        // soft_term.
        if (!soft_done && clearance < 0 && (!at_start || clearance < at_start->second - 0.02f)) {
          result.soft = {t, driven, 0, ContactRecord::obstacle};
          soft_done = true;
        }
        continue;
      }
      if (clearance < least) least = clearance, raw = {t, driven, 0, ContactRecord::obstacle};
      if (clearance - obstacle_margin < least_margin)
        least_margin = clearance - obstacle_margin, margin = {t, driven, 0, ContactRecord::obstacle};
    }
    for (std::size_t i = 0; i < boxes.cars.size(); ++i) {
      const MovingBox& box = boxes.cars[i];
      const P2 at = box_position_at(box, t);
      if (len(P2{at.x - pose.x, at.z - pose.z}) >
          own_diagonal + half_diagonal(box.half_width, box.half_length) + car_margin + 1.0f)
        continue;
      const BoxGap g = box_gap_at(pose.x, pose.z, pose.hx, pose.hz, params.half_width, params.half_length, box, t);
      // The same relief as for obstacles, for cars that were already within the margin.
      if (i < clearances.cars.size() && clearances.cars[i] < car_margin && g.gap >= clearances.cars[i] - 0.02f)
        continue;
      // Only the part of the other car's speed along our heading counts, and an oncoming car
      // counts as 0. The speed cap later adds this value.
      const float other = std::max(g.vx * pose.hx + g.vz * pose.hz, 0.0f);
      if (g.gap < least) least = g.gap, raw = {t, driven, other, ContactRecord::car};
      const float relative = std::hypot(v * pose.hx - g.vx, v * pose.hz - g.vz);
      // The wanted gap grows with relative speed: at a difference of 25 m/s it is 0.4 + 0.3 = 0.7
      // m.
      const float value = g.gap - (car_margin + 0.012f * relative);
      if (value < least_margin) least_margin = value, margin = {t, driven, other, ContactRecord::car};
    }
    if (least_margin < 0 && !result.margin.present()) result.margin = margin;
    if (least < 0) {
      result.contact = raw;
      break;
    }
  }
  result.sample = current;
  result.x = pose.x, result.z = pose.z;
  return result;
}

// Follows an arc of constant steer in 0.1 m steps and returns the last free pose with the distance
// reached, or 0 and the starting pose when the first step is blocked. steer is a fraction of
// max_steer.
TurnTry try_turn(PlanBoxes boxes, const StartClearances& clearances, const PlanningParams& params, PlanPose pose,
                 bool reverse, float steer, float length) {
  const float own_diagonal = half_diagonal(params.half_width, params.half_length);
  // The negative step reverses both the travel and the turn, so backing up with the same steer
  // retraces the same circle.
  const float step = reverse ? -0.1f : 0.1f;
  const float rate = std::tan(steer * params.max_steer) / params.wheelbase;
  TurnTry result{0, pose};
  for (float travelled = 0.1f; travelled <= length + 1e-4f; travelled += 0.1f) {
    PlanPose next = result.pose;
    const float turn = rate * step, c = std::cos(turn), s = std::sin(turn);
    const P2 h = unit_or_z(next.hx * c + next.hz * s, next.hz * c - next.hx * s);
    next.hx = h.x, next.hz = h.z;
    next.x += step * next.hx, next.z += step * next.hz;
    bool stopped = false;
    for (std::size_t i = 0; i < boxes.obstacles.size() && !stopped; ++i) {
      const CorridorObstacle& o = boxes.obstacles[i];
      if (o.soft || std::hypot(o.x - next.x, o.z - next.z) > own_diagonal + o.radius + 0.2f) continue;
      float limit = 0.05f;
      // A tight start lowers the limit: a starting clearance of -0.1 permits down to -0.12, but no
      // deeper.
      if (const auto* at_start = find_start(clearances, i)) limit = std::min(limit, at_start->second - 0.02f);
      stopped = obstacle_clearance(params, next, o) < limit;
    }
    for (std::size_t i = 0; i < boxes.cars.size() && !stopped; ++i) {
      float limit = 0.1f;
      if (i < clearances.cars.size()) limit = std::min(limit, clearances.cars[i] - 0.02f);
      // Distance becomes time at an assumed 2.5 m/s, so after 1 m the other cars are placed where
      // they would be at 0.4 s.
      const BoxGap g = box_gap_at(next.x, next.z, next.hx, next.hz, params.half_width, params.half_length,
                                  boxes.cars[i], travelled / 2.5f);
      stopped = g.gap < limit;
    }
    if (stopped) break;
    result = {travelled, next};
  }
  return result;
}

namespace {

// found stays false when a pass skips every candidate, which the third pass can do.
struct Scored {
  RolloutResult result;
  OffsetCandidate candidate;
  float score = -inf;
  bool found = false;
};

// No soft touch earns the full 0.6; one at 1.5 s earns 0.3.
float soft_term(const RolloutResult& r) { return r.soft.present() ? 0.6f * r.soft.time / 3 : 0.6f; }

}  // namespace

std::optional<OffsetChoice> choose_lateral_offset(const RoutePlan& plan, const FleeCorridor& corridor, float left,
                                                  float right, float speed) {
  if (corridor.samples.empty()) return std::nullopt;
  std::vector<float> offsets;
  // Offsets every 0.5 m from -left, then the exact right limit, the centre and the present offset.
  // With left 2 and right 1.75 the steps run from -2 to 1.5. Repeats do no harm, as a later equal
  // score does not win.
  const int count = static_cast<int>(std::floor(2 * (left + right))) + 1;
  for (int i = 0; i < count; ++i) {
    const float o = -left + 0.5f * static_cast<float>(i);
    if (o > right) break;
    offsets.push_back(o);
  }
  offsets.push_back(right);
  offsets.push_back(core::fclamp(0.0f, -left, right));
  offsets.push_back(core::fclamp(plan.lateral_offset, -left, right));

  const PlanBoxes boxes{corridor.obstacles, corridor.cars};
  const StartClearances clearances = start_clearances(boxes, corridor.params, corridor.start.pose);
  const float current = plan.lateral_offset;
  // Favours the centre, the present offset, full pace and the pace already in use. Going from the
  // centre to 1 m aside at unchanged full pace costs 0.05 + 0.15 = 0.2.
  const auto penalties = [&](float o, float pace) {
    return 0.05f * std::abs(o) + 0.15f * std::abs(o - current) + (1 - pace) * 0.1f + (pace != plan.pace ? 0.05f : 0.0f);
  };
  const auto run_pass = [&](Scored& best, float pace, float target, bool third) {
    for (const float o : offsets) {
      const OffsetCandidate candidate{o, 3.0f, pace, target};
      const RolloutResult r =
          rollout(corridor.samples, boxes, clearances, corridor.params, corridor.start, candidate, 3.0f);
      float score = 0;
      if (third) {
        if (r.contact.present()) continue;
        // The same scale as below with the contact time fixed at 3, so a clear run has 1 + 3 = 4
        // before the soft term and penalties.
        score = (r.margin.present() ? (r.margin.time + 3) / 2 : 4.0f) + soft_term(r) - penalties(o, pace);
      } else {
        // Mean of the two times, where no record counts as the full 3 s. A clear run scores 1 + 3
        // + 0.6 = 4.6 before penalties; a margin breach at 1 s without contact scores 2 + 0.6 =
        // 2.6.
        const float q = ((r.margin.present() ? r.margin.time : 3.0f) + (r.contact.present() ? r.contact.time : 3.0f)) / 2;
        score = (r.margin.present() ? 0.0f : 1.0f) + q + soft_term(r) - penalties(o, pace);
      }
      // The small lead needed keeps the earlier candidate on near ties, so rounding does not make
      // the choice flicker.
      if (!best.found || score > best.score + 0.0001f) best = {r, candidate, score, true};
    }
  };

  Scored best;
  run_pass(best, 1.0f, speed, false);
  // Shorter look-aheads are tried only when the best full-pace run breaches a margin, and they
  // must beat that run's score.
  if (best.result.margin.present()) {
    run_pass(best, 0.6f, speed, false);
    run_pass(best, 0.35f, speed, false);
  }
  bool contact_cap = true;
  // Slowing down is tried only if the best run still hits something. At 20 m/s the reduced target
  // is 12.
  const float reduced = std::max(6.0f, 0.6f * corridor.start.speed);
  if (speed > reduced && best.result.contact.present()) {
    Scored third;
    for (const float pace : {1.0f, 0.6f, 0.35f}) run_pass(third, pace, reduced, true);
    // A run without contact replaces the best whatever its score, because third starts empty and
    // is not compared with it. It has no contact to cap for.
    if (third.found) {
      best = third;
      contact_cap = false;
    }
  }

  OffsetChoice choice{best.candidate.offset, best.candidate.pace, inf, false, false};
  if (best.candidate.target_speed < speed) choice.cap = best.candidate.target_speed;
  const float brake = corridor.params.brake;
  const auto apply = [&](const ContactRecord& record, float cap) {
    // The flags describe whichever record set the tightest cap. If the reduced target is already
    // lower, both stay false.
    if (cap < choice.cap) {
      choice.cap = cap;
      choice.blocked_static = record.kind == ContactRecord::obstacle;
      choice.blocked_moving = record.kind == ContactRecord::car && record.other_speed > 1.0f;
    }
  };
  const ContactRecord& m = best.result.margin;
  // The highest speed from which the car can brake within the distance, plus what the other car
  // moves away with: braking at 8 over 16 m allows 16 m/s.
  if (m.present()) apply(m, std::sqrt(2 * brake * std::max(m.distance, 0.0f)) + m.other_speed);
  const ContactRecord& c = best.result.contact;
  // Keeps 1.5 m in reserve, so a contact closer than that caps the speed at the other car's own.
  if (contact_cap && c.present()) apply(c, std::sqrt(2 * brake * std::max(c.distance - 1.5f, 0.0f)) + c.other_speed);
  return choice;
}

// Applies the choice to the plan bit by bit. Without edges both sides are 3.5 m, as in sample_at,
// and the two limits passed in are not used; without samples the plan stays unchanged and the cap
// infinite.
OffsetStep corridor_offset_step(RoutePlan& plan, const FleeCorridor& corridor, std::span<const Vec3> points,
                                RoutePosition at, float left_limit, float right_limit, float speed, float dt) {
  float left = 3.5f, right = 3.5f;
  if (!plan.edges.empty() && points.size() >= 2) {
    const RouteFrame f = route_frame_at(plan.edges, points, std::min<std::uint64_t>(at.piece, points.size() - 2), at.fraction);
    left = core::fmin(f.left_width, left_limit);
    right = core::fmin(f.right_width, right_limit);
  }
  OffsetStep step{1.0f, inf, false, false};
  const auto choice = choose_lateral_offset(plan, corridor, left, right, speed);
  if (!choice) return step;
  // The same 3 m/s as the candidates' lateral_rate, so the car moves over as simulated: 0.025 m in
  // a step of 1/120 s.
  plan.lateral_offset = move_towards(plan.lateral_offset, choice->offset, 3 * dt, 3 * dt);
  // The corridor may have narrowed since the last step, leaving the old offset outside it.
  plan.lateral_offset = core::fclamp(plan.lateral_offset, -left, right);
  plan.pace = choice->pace;
  return {choice->pace, choice->cap, choice->blocked_static, choice->blocked_moving};
}

// Finds the highest speed now from which every bend within the horizon can still be taken after
// braking. Infinity means nothing limits it, as on the last piece, which has no vertex with a
// piece after it.
float curve_speed_limit(std::span<const Vec3> points, std::uint64_t piece, float fraction, float speed,
                        float corner_accel, float brake_decel) {
  if (points.size() < 2 || piece + 2 >= points.size()) return inf;
  // Braking distance plus 30 m: at 20 m/s and 8 m/s² that is 25 + 30 = 55.
  const float horizon = speed * speed / (2 * brake_decel) + 30;
  // Starts below 0 by the part already driven, so adding the first whole piece gives the distance
  // to the next vertex.
  float d = -fraction * piece_length(points, piece);
  float best = inf;
  for (std::uint64_t j = piece + 1; j + 1 < points.size(); ++j) {
    const float before = piece_length(points, j - 1), after = piece_length(points, j);
    d += before;
    if (d > horizon) break;
    // A piece this short has no usable direction; its length has already been added to d.
    if (before < 0.001f || after < 0.001f) continue;
    const P2 a{(points[j].x - points[j - 1].x) / before, (points[j].z - points[j - 1].z) / before};
    const P2 b{(points[j + 1].x - points[j].x) / after, (points[j + 1].z - points[j].z) / after};
    const float theta = std::acos(core::fclamp(dot(a, b), -1.0f, 1.0f));
    if (theta < 0.02f) continue;
    const float half = std::min(before, after) / 2;
    // Radius of the arc that leaves the route half the shorter piece before the vertex and rejoins
    // it equally far after. A right angle between 10 m pieces gives 5 / tan(45°) = 5 m.
    const float radius = std::max(half / std::tan(theta / 2), 4.0f);
    // Cornering speed squared plus what braking can shed before the arc begins. With both rates at
    // 8, radius 5 and the vertex 25 m away: sqrt(2 * 8 * 20 + 8 * 5), about 19 m/s.
    best = std::min(best, std::sqrt(2 * brake_decel * std::max(d - half, 0.0f) + corner_accel * radius));
  }
  return best;
}

}  // namespace brenvik::game::traffic
