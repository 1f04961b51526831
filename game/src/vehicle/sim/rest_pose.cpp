// The rest on the springs by Newton's method over the height, pitch and roll: the forces are the
// vehicle step's own probes and springs at zero speed, so the rest is the one its steps settle to.
#include "brenvik/game/vehicle/sim/rest_pose.hpp"

#include <array>
#include <cmath>
#include <optional>

#include "brenvik/core/num.hpp"
#include "step_stages.hpp"

namespace brenvik::game {
namespace {

using Pose = std::array<float, 3>;  // rise (m), pitch and roll (rad) from the first pose

constexpr int max_iterations = 12;
constexpr float delta = 1e-3f;        // of each unknown for the slopes
constexpr float largest_move = 0.05f;  // m or rad in one iteration
constexpr float tolerance = 1e-4f;     // of the weight, and of the weight times a metre
constexpr float tolerance_scale = 10;  // per metre: the springs reached within a tenth of a millimetre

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

bool balanced(const Pose& r) { return std::fabs(r[0]) < tolerance && std::fabs(r[1]) < tolerance && std::fabs(r[2]) < tolerance; }

// Solves j d = r by Cramer's rule; none when j is singular.
std::optional<Pose> solve(const std::array<Pose, 3>& column, const Pose& r) {
  const auto det = [](const Pose& a, const Pose& b, const Pose& c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) + c[0] * (a[1] * b[2] - a[2] * b[1]);
  };
  const float d = det(column[0], column[1], column[2]);
  if (!std::isnormal(d)) return std::nullopt;
  return Pose{det(r, column[1], column[2]) / d, det(column[0], r, column[2]) / d, det(column[0], column[1], r) / d};
}

// Newton's method from x on the residual, with slopes by differences; false when the residual
// has no value on the way, the slopes are singular or no balance is found.
template <class Residual>
bool newton(Pose& x, Residual&& residual) {
  for (int k = 0; k < max_iterations; ++k) {
    const auto r = residual(x);
    if (!r) return false;
    if (balanced(*r)) return true;
    std::array<Pose, 3> column;
    for (int j = 0; j < 3; ++j) {
      Pose moved = x;
      moved[j] += delta;
      const auto rj = residual(moved);
      if (!rj) return false;
      for (int c = 0; c < 3; ++c) column[j][c] = ((*rj)[c] - (*r)[c]) / delta;
    }
    const auto d = solve(column, *r);
    if (!d) return false;
    for (int j = 0; j < 3; ++j) x[j] -= core::fclamp((*d)[j], -largest_move, largest_move);
  }
  return false;
}

// How far the springs are from their rest length with the ground found by a long ray from well
// above each mount, in tenths of a millimetre: on average, front less rear, left less right. A pose the springs
// merely reach: the start of the search for the balance, from wherever the car was made.
std::optional<Pose> off_rest(const VehicleState& s, const FrameCollision& frame) {
  const VehicleParams& p = s.params;
  const Mat3 rotation = rotation_matrix(s.orientation);
  const Vec3 up = column(rotation, 1);
  const Vec3 com{p.centre_x, p.cog_height, p.cog_z};
  constexpr float above = 3;
  Pose off{};
  for (int i = 0; i < 4; ++i) {
    const Vec3 c = p.shape.wheels[i].centre;
    const Vec3 mount = s.position + rotation * (Vec3{c.x, c.y + p.suspension_rest, c.z} - com);
    const float radius = s.base_radius[i] * core::fclamp(s.radius_factor[i], 0.5f, 1.0f);
    const float ray = 2 * above + p.suspension_rest + p.suspension_droop + radius;
    const FrameHit hit = frame.frame_segment_cast(mount + above * up, -up, ray);
    if (hit.hit_kind == 255 || !(hit.normal.y > 0.3f)) return std::nullopt;
    const float l = (hit.distance - above - radius - p.suspension_rest) * tolerance_scale;
    off[0] += l / 4;
    off[1] += c.z > p.cog_z ? l / 2 : -l / 2;
    off[2] += c.x > p.centre_x ? l / 2 : -l / 2;
  }
  return off;
}

}  // namespace

bool settle_on_springs(VehicleState& state, const FrameCollision& frame) {
  VehicleState s = state;
  s.velocity = s.angular_velocity = {};
  const Start start{s.position, s.orientation};
  Pose x{};
  const auto reach = [&](const Pose& at) {
    put(s, start, at);
    return off_rest(s, frame);
  };
  const auto balance = [&](const Pose& at) {
    put(s, start, at);
    return imbalance(s, frame);
  };
  if (!newton(x, reach) || !newton(x, balance)) return false;
  put(s, start, x);
  if (!imbalance(s, frame) || !finite(s.position) || !finite(s.orientation)) return false;  // the wheel states there
  s.prev_position = s.position;
  s.prev_orientation = s.orientation;
  state = std::move(s);
  return true;
}

}  // namespace brenvik::game
