// The rest on the springs over the height, pitch and roll: first the pose at which the springs
// reach the ground under them at their rest length, then by Newton's method with the springs'
// fixed first-order slopes the balance of the vehicle step's own probes and springs at zero
// speed, so that the rest is the one its steps settle to. Each iteration casts four rays.
#include "brenvik/game/vehicle/sim/rest_pose.hpp"

#include <array>
#include <cmath>
#include <optional>

#include "brenvik/core/num.hpp"
#include "step_stages.hpp"

namespace brenvik::game {
namespace {

using Pose = std::array<float, 3>;  // rise (m), pitch and roll (rad) from the first pose

constexpr int max_iterations = 16;
constexpr float largest_move = 0.3f;   // m or rad in one iteration
constexpr float tolerance = 1e-4f;     // of the weight, and of the weight times a metre

struct Start {
  Vec3 position;
  Quat orientation;
};

void put(VehicleState& s, const Start& start, const Pose& x) {
  const Quat pitch{std::sin(x[1] / 2), 0, 0, std::cos(x[1] / 2)};
  const Quat roll{0, 0, std::sin(x[2] / 2), std::cos(x[2] / 2)};
  s.position = start.position + Vec3{0, x[0], 0};
  s.orientation = normalised(start.orientation * pitch * roll);
}

// What stays unbalanced at the state's pose, in units of the weight: the force along the ground's
// normal, and the torques about the body's side and forward axes; the tyres take the force along
// the ground, each in proportion to its load at its point of action. None when a wheel is off the
// ground or no wheel carries load.
std::optional<Pose> imbalance(VehicleState& s, const FrameCollision& frame) {
  vehicle_stage::StepFrame f;
  f.dt = 1.0f / 120;
  for (int i = 0; i < 4; ++i) f.radius[i] = s.base_radius[i] * core::fclamp(s.radius_factor[i], 0.5f, 1.0f);
  vehicle_stage::body_frame(s, f);
  std::array<float, 4> lengths{};
  vehicle_stage::ground_probes(s, frame, f, lengths);
  for (int i = 0; i < 4; ++i)
    if (!f.hits[i]) return std::nullopt;
  vehicle_stage::suspension(s, f, lengths);
  Vec3 normal;
  float load = 0;
  for (int i = 0; i < 4; ++i) {
    normal += f.hits[i]->normal.y > 0.5f ? f.hits[i]->normal : f.up;
    load += s.wheel_states[i].load;
  }
  if (!(load > 0)) return std::nullopt;
  normal = normal * (1 / length(normal));
  const Vec3 held = dot(f.force, normal) * normal - f.force;
  Vec3 torque = f.torque;
  const float fh = s.params.force_height_factor;
  for (int i = 0; i < 4; ++i) {
    const Vec3 contact = f.mount[i] - (s.wheel_states[i].suspension_length + f.radius[i]) * f.up;
    const Vec3 at = contact + ((1 - fh) * dot(s.position - contact, f.up)) * f.up;
    torque += cross(at - s.position, held * (s.wheel_states[i].load / load));
  }
  const float weight = f.mass * vehicle_stage::g;
  return Pose{dot(f.force, normal) / weight, dot(torque, f.side) / weight, dot(torque, f.forward) / weight};
}

bool balanced(const Pose& r) {
  return std::fabs(r[0]) < tolerance && std::fabs(r[1]) < tolerance && std::fabs(r[2]) < tolerance;
}

// Solves j d = r by Cramer's rule; none when j is singular.
std::optional<Pose> solve(const std::array<Pose, 3>& column, const Pose& r) {
  const auto det = [](const Pose& a, const Pose& b, const Pose& c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) + c[0] * (a[1] * b[2] - a[2] * b[1]);
  };
  const float d = det(column[0], column[1], column[2]);
  if (!std::isnormal(d)) return std::nullopt;
  return Pose{det(r, column[1], column[2]) / d, det(column[0], r, column[2]) / d, det(column[0], column[1], r) / d};
}

// Newton's method from x on the residual with the fixed slopes `column` (one column per unknown):
// the pose's first-order effect on the springs, which holds near the rest; false when the
// residual has no value on the way, the slopes are singular or no balance is found.
template <class Residual>
bool newton(Pose& x, const std::array<Pose, 3>& column, Residual&& residual) {
  for (int k = 0; k < max_iterations; ++k) {
    const auto r = residual(x);
    if (!r) return false;
    if (balanced(*r)) return true;
    const auto d = solve(column, *r);
    if (!d) return false;
    for (int j = 0; j < 3; ++j) x[j] -= core::fclamp((*d)[j], -largest_move, largest_move);
  }
  return false;
}

// The suspension mounts from the centre of mass, in body axes.
std::array<Vec3, 4> mount_arms(const VehicleParams& p) {
  std::array<Vec3, 4> arms;
  for (int i = 0; i < 4; ++i) {
    const Vec3 c = p.shape.wheels[i].centre;
    arms[i] = Vec3{c.x, c.y + p.suspension_rest, c.z} - Vec3{p.centre_x, p.cog_height, p.cog_z};
  }
  return arms;
}

// How a spring's length grows with the rise, pitch and roll, to first order over level ground.
Pose length_slope(Vec3 arm) { return {1, -arm.z, arm.x}; }

// The weights of the springs in the three sums of `off_rest`.
Pose reach_weights(const VehicleParams& p, int i) {
  const Vec3 c = p.shape.wheels[i].centre;
  return {0.25f, c.z > p.cog_z ? 0.5f : -0.5f, c.x > p.centre_x ? 0.5f : -0.5f};
}

std::array<Pose, 3> reach_slopes(const VehicleParams& p) {
  const auto arms = mount_arms(p);
  std::array<Pose, 3> column{};
  for (int i = 0; i < 4; ++i) {
    const Pose w = reach_weights(p, i), g = length_slope(arms[i]);
    for (int j = 0; j < 3; ++j)
      for (int r = 0; r < 3; ++r) column[j][r] += w[r] * g[j];
  }
  return column;
}

// The springs' and anti-roll bars' stiffness in the terms of `imbalance`: a wheel's force pushes
// along the body's up axis, its torques about the side and forward axes by the same arms as its
// length changes.
std::array<Pose, 3> balance_slopes(const VehicleParams& p) {
  const auto arms = mount_arms(p);
  const float weight = p.mass * vehicle_stage::g;
  std::array<Pose, 3> column{};
  for (int i = 0; i < 4; ++i) {
    const int axle = i < 2 ? 0 : 1;
    const Pose g = length_slope(arms[i]), other = length_slope(arms[i ^ 1]);
    for (int j = 0; j < 3; ++j) {
      const float force = -p.spring_rate[axle] * g[j] + p.anti_roll_rate[axle] * (other[j] - g[j]);
      for (int r = 0; r < 3; ++r) column[j][r] += g[r] * force / weight;
    }
  }
  return column;
}

// How far the springs are from their rest length (m) with the ground found by a ray from `above`
// over each mount to as far under it as below the wheel at full droop: on average, front less
// rear, left less right. The pose at which they reach it is where the search for the balance
// starts, wherever the car was made.
std::optional<Pose> off_rest(const VehicleState& s, const FrameCollision& frame, float above) {
  const VehicleParams& p = s.params;
  const Mat3 rotation = rotation_matrix(s.orientation);
  const Vec3 up = column(rotation, 1);
  const Vec3 com{p.centre_x, p.cog_height, p.cog_z};
  Pose off{};
  for (int i = 0; i < 4; ++i) {
    const Vec3 c = p.shape.wheels[i].centre;
    const Vec3 mount = s.position + rotation * (Vec3{c.x, c.y + p.suspension_rest, c.z} - com);
    const float radius = s.base_radius[i] * core::fclamp(s.radius_factor[i], 0.5f, 1.0f);
    const float ray = 2 * above + p.suspension_rest + p.suspension_droop + radius;
    const FrameHit hit = frame.frame_segment_cast(mount + above * up, -up, ray);
    if (hit.hit_kind == 255 || !(hit.normal.y > 0.3f)) return std::nullopt;
    const Pose w = reach_weights(p, i);
    for (int r = 0; r < 3; ++r) off[r] += w[r] * (hit.distance - above - radius - p.suspension_rest);
  }
  return off;
}

}  // namespace

bool settle_on_springs(VehicleState& state, const FrameCollision& frame) {
  VehicleState s = state;
  s.velocity = s.angular_velocity = {};
  vehicle_stage::find_nearby_objects(s, frame);  // the probes stand on their tops, as a step's do
  const Start start{s.position, s.orientation};
  Pose x{};
  const auto balance = [&](const Pose& at) {
    put(s, start, at);
    return imbalance(s, frame);
  };
  // One step of the reach: over a plane its first order is exact but for the tilt of the rays,
  // which the balance's own probes then take up.
  constexpr float above = 1;  // a car made as much as a metre into the ground
  const auto off = off_rest(s, frame, above);
  if (!off) return false;
  const auto step = solve(reach_slopes(s.params), *off);
  if (!step) return false;
  for (int j = 0; j < 3; ++j) x[j] -= core::fclamp((*step)[j], -largest_move, largest_move);
  if (!newton(x, balance_slopes(s.params), balance)) return false;
  // The last residual was taken at the pose found: the wheel states are those of a step there.
  if (!finite(s.position) || !finite(s.orientation)) return false;
  // A car that stands in a wall or meets an object there is left to the steps that answer it.
  {
    VehicleState probe = s;
    vehicle_stage::StepFrame f;
    vehicle_stage::body_frame(probe, f);
    if (vehicle_stage::meets_walls_or_objects(probe, frame, f)) return false;
  }
  s.prev_position = s.position;
  s.prev_orientation = s.orientation;
  state = std::move(s);
  return true;
}

}  // namespace brenvik::game
