/*
 * Advances one car by one time step. Pedals and steering become a gear, clamped inputs and wheel
 * angles; probes find the ground, the springs start the force and torque sums in `StepFrame`, and
 * tyres, yaw assist, drag and uprighting add to them. The sums change the velocities, the contact
 * stage follows, and only then is the pose moved. Stages read what earlier ones left in
 * `StepFrame` or the state, so their order matters. The search for the rest on the springs uses
 * the body frame, probe and suspension stages too, so changing them also moves that rest.
 */
#include "brenvik/game/vehicle/sim/vehicle_step.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/vehicle/car/inertia.hpp"
#include "step_stages.hpp"

namespace brenvik::game {
namespace {

using core::fclamp;
using vehicle_stage::g;
using vehicle_stage::StepFrame;

const core::log::Logger logger("brenvik_game::vehicle::sim");

constexpr float rpm_per_rad_s = 60 / (2 * std::numbers::pi_v<float>);

float sign(float x) { return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f; }
int gear_count(const VehicleState& s) { return static_cast<int>(s.params.gear_ratios.size()); }
// `index` counts from 0, so gear 1 reads entry 0. Clamping keeps it inside the table, which must
// hold at least one ratio.
float ratio(const VehicleState& s, int index) {
  return s.params.gear_ratios[static_cast<std::size_t>(std::clamp(index, 0, gear_count(s) - 1))];
}

// Picks the gear from the pedals and forward speed, then sets `f.drive`, `f.brake` and `f.hand`.
// Swapping between forward and reverse needs the pedal held near standstill for over a quarter of
// a second; a break in those conditions restarts the timer.
void gearbox(VehicleState& s, const DriveInput& in, StepFrame& f) {
  const float dt = f.dt, v_f = f.forward_speed, t = in.throttle, k = in.brake_pedal;
  const float max_rpm = s.params.max_rpm;
  s.shift_timer -= dt;
  if (s.gear < 1) {
    if (v_f > -0.8f && t > 0.2f && k < 0.05f) {
      s.reverse_timer += dt;
      if (v_f > -0.3f && s.reverse_timer > 0.25f) s.gear = 1, s.reverse_timer = 0;
    } else {
      s.reverse_timer = 0;
    }
  } else if (v_f < 0.8f && k > 0.2f && t < 0.05f) {
    s.reverse_timer += dt;
    if (v_f < 0.3f && s.reverse_timer > 0.25f) s.gear = -1, s.reverse_timer = 0;
  } else {
    s.reverse_timer = 0;
    if (s.shift_timer <= 0) {
      const int n = gear_count(s);
      const float a = fclamp(t, 0.0f, 1.0f);
      // Road speed, not wheel spin, gives the shift rpm, so a wheel spinning up on a slippery
      // surface does not cause an upshift.
      const float wheel = core::fmax(v_f, 0.0f) / f.radius[2];
      const float rpm = ratio(s, s.gear - 1) * wheel * rpm_per_rad_s;
      // The upshift point rises with throttle, from 62% of `max_rpm` at none to 94% at full. A
      // downshift needs rpm under 32% to 55%, and under 88% in the lower gear so that it does not
      // overrev.
      if (s.gear < n && rpm > (0.32f * a + 0.62f) * max_rpm) {
        s.gear += 1;
        s.shift_timer = s.params.shift_time;
      } else if (s.gear != 1) {
        const float rpm_down = ratio(s, s.gear - 2) * wheel * rpm_per_rad_s;
        if (rpm_down < 0.88f * max_rpm && rpm < (0.23f * a + 0.32f) * max_rpm) {
          s.gear -= 1;
          s.shift_timer = 0.7f * s.params.shift_time;
        }
      }
    }
  }
  const bool forward = s.gear >= 1, reversing = s.gear < 0;
  // Reversing, the brake pedal drives and the throttle brakes.
  float drive = reversing ? in.brake_pedal : in.throttle;
  const float brake = reversing ? in.throttle : in.brake_pedal;
  drive = fclamp(drive, 0.0f, 1.0f) * fclamp(s.engine_factor, 0.0f, 1.0f);
  f.brake = fclamp(brake, 0.0f, 1.0f);
  f.hand = fclamp(in.handbrake, 0.0f, 1.0f);
  if (s.limit_mode == 1 && ((forward && v_f > s.limit_forward) || (reversing && -v_f > s.limit_reverse))) drive = 0;
  // Drive fades over the limiter speed instead of cutting out: 3.9 m/s above it leaves about half,
  // and about 7.8 m/s above leaves none.
  if (s.limiter_on && v_f > s.limiter_speed)
    drive *= fclamp(((v_f - s.limiter_speed) / -0.0612f * 2 + 255) / 255, 0.0f, 1.0f);
  // Drive is eased in a slide: whole up to 0.17 rad of sideslip, 0.7 of it at 0.27 rad, and 0.3
  // from about 0.4 rad on. Pulling the handbrake turns this off.
  if (v_f > 3 && s.stability_assist && f.hand < 0.1f)
    drive *= fclamp((std::fabs(f.sideslip) - 0.17f) * -3 + 1, 0.3f, 1.0f);
  f.drive = drive;
}

// Moves the stored steering position toward the input at a limited rate, then scales it to an
// angle for the front pair. It needs the speeds and sideslip from `body_frame`.
void steering(VehicleState& s, const DriveInput& in, const StepFrame& f) {
  const float target = fclamp(in.steer, -1.0f, 1.0f);
  float p = s.steer_position;
  float rate = 14;
  if (in.smooth_steering == 1) {
    rate = s.speed_steering ? 4.5f - 2.9f * std::fmin(f.speed / 35, 1.0f) : 4.5f;
    // Centring or crossing to the other side is never slower than 7 per second, so the car
    // straightens faster than it turns in.
    if (target == 0 || target * p < 0) rate = std::fmax(rate, 7.0f);
  }
  p += fclamp(target - p, -rate * f.dt, rate * f.dt);
  s.steer_position = p;
  const float max_angle = s.params.max_steer_angle;
  float lock = max_angle;
  if (s.speed_steering) {
    // The lock shrinks with speed: 71% of it is left at 12 m/s, 45% at 24 m/s, and the floor of
    // 20% holds from about 59 m/s.
    const float q = f.speed / 12;
    lock *= std::fmax(0.2f, std::sqrt(1 / (q * q + 1)));
  }
  float a = -p * lock;
  // Countersteer turns the front wheels toward the direction of travel, by 0.9 of the sideslip
  // beyond about 3 degrees.
  if (f.forward_speed > 3 && s.stability_assist)
    a += std::fmax(std::fabs(f.sideslip) - 0.05235988f, 0.0f) * sign(f.sideslip) * 0.9f;
  // The trim is added after the clamp, so it still pulls at full lock and the angle may pass
  // `max_angle` by that much.
  a = fclamp(a, -max_angle, max_angle) + s.steer_trim;
  if ((s.wobble[0] & 1) || (s.wobble[1] & 1)) a += std::sin(s.wheel_states[0].spin_angle / 3) / 105;
  const auto& w = s.params.shape.wheels;
  // Wheels 0 and 1 steer even when they lie behind wheels 2 and 3 along z; the sign is then
  // flipped, because a steered rear axle turns the car the other way.
  const float front = w[0].centre.z + w[1].centre.z < w[2].centre.z + w[3].centre.z ? -a : a;
  s.wheel_states[0].steer_angle = s.wheel_states[1].steer_angle = front;
  s.wheel_states[2].steer_angle = s.wheel_states[3].steer_angle = 0;
}

// A kind-4 object box whose top lies under the wheel at full droop.
void box_top_hit(const VehicleState& s, const StepFrame& f, int i, Vec3 origin, float ray_length,
                 std::optional<FrameHit>& hit, float& distance, bool& on_top) {
  const float travel = s.params.suspension_rest + s.params.suspension_droop;
  const Vec3 lowest = f.mount[i] - (travel + f.radius[i]) * f.up;
  for (const NearObjectBody& body : s.nearby_objects) {
    if (body.kind_byte != 4 || body.has_box != 1) continue;
    const auto inverse = invert(body.box);
    if (!inverse) continue;
    // In the box's own space its sides lie at -0.5 and 0.5, so the footprint test is a plain
    // comparison however the box is turned or scaled.
    const Vec3 local = apply(*inverse, lowest, 1);
    if (!(std::fabs(local.x) <= 0.5f && std::fabs(local.z) <= 0.5f)) continue;
    const Vec3 top = apply(body.box, {local.x, 0.5f, local.z}, 1);
    // The height gap is converted to a distance along the tilted ray. With the car level the two
    // are equal; the floor of 0.3 avoids dividing by almost nothing when it lies on its side.
    const float d = (origin.y - top.y) / std::fmax(f.up.y, 0.3f);
    // `distance` is only meaningful once `hit` is set. A top replaces the ground or an earlier box
    // only when it is nearer.
    if (!(d >= 0 && d <= ray_length) || (hit && !(d < distance))) continue;
    FrameHit h;
    h.distance = d;
    h.point = origin - d * f.up;
    h.normal = {0, 1, 0};
    h.hit_kind = 0;
    hit = h;
    distance = d;
    on_top = true;
  }
}

}  // namespace

namespace vehicle_stage {

// Refills the list from scratch around the current position. It must run before `ground_probes`,
// which takes box tops from this list.
void find_nearby_objects(VehicleState& s, const FrameCollision& frame) {
  s.nearby_objects.clear();
  const float reach = std::fmax(s.params.shape.bounds_max.z, -s.params.shape.bounds_min.z) + 2;
  frame.frame_surface_lookup(s.position, reach, s.nearby_objects);
}

void body_frame(VehicleState& s, StepFrame& f) {
  const VehicleParams& p = s.params;
  const auto& w = p.shape.wheels;
  f.rotation = rotation_matrix(s.orientation);
  f.side = column(f.rotation, 0);
  f.up = column(f.rotation, 1);
  f.forward = column(f.rotation, 2);
  f.com_offset = {p.centre_x, p.cog_height, p.cog_z};
  f.mass = p.mass;
  f.mass_class = fclamp(p.mass / 1.8f, 600.0f, 1600.0f);
  // The sideslip is measured at the rear axle's ground point.
  const float z_r = (w[2].centre.z + w[3].centre.z) / 2;
  // Wheel positions are given in shape coordinates, so the centre of mass is subtracted to get an
  // arm that the angular velocity can act on.
  const Vec3 rear = f.rotation * Vec3{-p.centre_x, -p.cog_height, z_r - p.cog_z};
  const Vec3 u = s.velocity + cross(s.angular_velocity, rear);
  // Below 1 m/s forwards, or in reverse, the angle would be noise or near half a turn, so it is
  // zero and the assists see no slide.
  f.sideslip = dot(u, f.forward) >= 1 ? std::atan2(dot(u, f.side), dot(u, f.forward)) : 0;
  f.forward_speed = dot(s.velocity, f.forward);
  f.speed = length(s.velocity);
}

void ground_probes(VehicleState& s, const FrameCollision& frame, StepFrame& f, std::array<float, 4>& lengths) {
  const VehicleParams& p = s.params;
  const float travel = p.suspension_rest + p.suspension_droop;
  // `s.clearance` still holds the previous probe's average here. The mass class limit of 1200 lets
  // in cars under 2160 in mass, as the class is mass over 1.8.
  const bool boxes = !s.nearby_objects.empty() && f.mass_class < 1200 && s.clearance >= 0.405f;
  float clearance = 0;
  for (int i = 0; i < 4; ++i) {
    const Vec3 c = p.shape.wheels[i].centre;
    f.mount[i] = s.position + f.rotation * (Vec3{c.x, c.y + p.suspension_rest, c.z} - f.com_offset);
    // The ray starts 0.3 above the mount so that it still finds the ground when the spring is
    // fully squeezed. The 0.3 is taken off again below: a distance of 1.0 with a radius of 0.35
    // gives a spring length of 0.35.
    const Vec3 origin = f.mount[i] + 0.3f * f.up;
    const float ray = travel + 0.3f + f.radius[i];
    const FrameHit cast = frame.frame_segment_cast(origin, -f.up, ray);
    std::optional<FrameHit> hit;
    float d = 0;
    // Surfaces steeper than about 72 degrees do not count as ground.
    if (cast.hit_kind != 255 && cast.normal.y > 0.3f) hit = cast, d = cast.distance;
    if (boxes) {
      bool on_top = false;
      box_top_hit(s, f, i, origin, ray, hit, d, on_top);
      if (on_top) s.on_top = 1;
    }
    // Uses the spring length of the previous step, so a settled wheel adds about its radius, and a
    // wheel without ground adds the full ray.
    clearance += (hit ? d - 0.3f - s.wheel_states[i].suspension_length : ray) / 4;
    if (hit) lengths[i] = d - 0.3f - f.radius[i];
    f.hits[i] = hit;
  }
  s.clearance = clearance;
}

void suspension(VehicleState& s, StepFrame& f, const std::array<float, 4>& lengths) {
  const VehicleParams& p = s.params;
  const auto& w = p.shape.wheels;
  const float travel = p.suspension_rest + p.suspension_droop;
  const float z_f = (w[0].centre.z + w[1].centre.z) / 2, z_r = (w[2].centre.z + w[3].centre.z) / 2;
  // The axle nearer the centre of mass carries more: axles at 1.5 and -1.0 with the centre at 0.25
  // share equally, at 0.5 the front takes 0.6.
  const float front_share = fclamp((p.cog_z - z_r) / (z_f - z_r), 0.0f, 1.0f);
  // Assigned rather than added, so this stage must come before the others that add to the sums, or
  // their forces would be lost.
  f.force = {0, -g * f.mass, 0};
  f.torque = {};
  for (int i = 0; i < 4; ++i) {
    WheelState& ws = s.wheel_states[i];
    if (!f.hits[i]) {
      ws.grounded = 0;
      ws.load = 0;
      // A hanging wheel drops toward full droop at no more than 2 m/s rather than jumping there.
      ws.suspension_length += fclamp(travel - ws.suspension_length, -2 * f.dt, 2 * f.dt);
      continue;
    }
    const int axle = i < 2 ? 0 : 1;
    const float share = axle == 0 ? front_share : 1 - front_share;
    const float k = p.spring_rate[axle];
    const float l = lengths[i];
    const Vec3 arm = f.mount[i] - s.position;
    const float v_n = dot(s.velocity + cross(s.angular_velocity, arm), f.up);
    const float c = v_n >= 0 ? p.rebound_damping[axle] : p.bump_damping[axle];
    // The preload makes a spring at its rest length carry its wheel's share of the weight: 1500 kg
    // with a share of 0.5 gives 3679 N.
    float force = (f.mass * g * share / 2 / k + p.suspension_rest - std::fmax(l, 0.0f)) * k - c * v_n;
    const int other = i ^ 1;
    // The anti-roll bar shifts load to the more compressed wheel of the axle and takes the same
    // from its partner, so it acts only with both on the ground.
    if (f.hits[other])
      force += (fclamp(lengths[other], 0.0f, travel) - fclamp(l, 0.0f, travel)) * p.anti_roll_rate[axle];
    // The bump stop.
    if (l < 0.02f) force += std::fmin(v_n, 0.0f) * c * -0.5f + (0.02f - l) * k * 8;
    // A spring can push the body up but not pull it down to the ground.
    force = std::fmax(force, 0.0f);
    ws.load = force;
    ws.grounded = 1;
    ws.suspension_length = fclamp(l, 0.0f, travel);
    ws.face_value = f.hits[i]->face_value;
    ws.surface = f.hits[i]->surface;
    f.force += force * f.up;
    f.torque += cross(arm, force * f.up);
  }
}

}  // namespace vehicle_stage

namespace {

// Computes the total wheel torque that `wheel_torques` later shares out. It needs `f.drive` and
// the shift timer from `gearbox`. `engine_rpm` only follows the goal; the torque is read at the
// goal itself.
void engine(VehicleState& s, StepFrame& f) {
  const VehicleParams& p = s.params;
  f.gear_ratio = s.gear < 0 ? p.reverse_ratio : ratio(s, std::max(s.gear, 1) - 1);
  f.direction = s.gear < 0 ? -1.0f : 1.0f;
  const float sf = p.front_drive_share / 2, sr = (1 - p.front_drive_share) / 2;
  const auto& ws = s.wheel_states;
  const float wheel =
      std::fmax(0.0f, f.direction * (sf * (ws[0].spin + ws[1].spin) + sr * (ws[2].spin + ws[3].spin)));
  const float rpm_w = wheel * f.gear_ratio * rpm_per_rad_s;
  // With the wheels slow, the engine runs between idle and launch rpm by throttle, as through a
  // slipping clutch.
  const float lo = p.idle_rpm + (p.launch_rpm - p.idle_rpm) * f.drive;
  const float goal = std::fmin(std::fmax(rpm_w, lo), 1.02f * p.max_rpm);
  s.engine_rpm += fclamp(goal - s.engine_rpm, -12000 * f.dt, 12000 * f.dt);
  float te = 0;
  if (s.shift_timer > 0) {
    te = 0;
  } else if (rpm_w >= p.max_rpm) {
    te = -p.engine_brake_torque;
  } else {
    // Torque is multiplied by up to 1.9 from standstill, falling to 1 as the wheels catch up with
    // the engine.
    const float x = fclamp(1 - rpm_w / std::fmax(goal, 1.0f), 0.0f, 1.0f);
    te = (0.9f * x + 1) * p.torque_scale * torque_curve(goal / p.max_rpm) * f.drive -
         (rpm_w / p.max_rpm) * (1 - f.drive) * p.engine_brake_torque;
  }
  f.wheel_torque = te * f.gear_ratio * p.drivetrain_efficiency * f.direction;
}

void yaw_assist(const VehicleState& s, StepFrame& f) {
  if (!(f.forward_speed > 3 && s.stability_assist)) return;
  const VehicleParams& p = s.params;
  const auto& w = p.shape.wheels;
  const float r = dot(s.angular_velocity, f.up);
  const auto& ff = s.friction_factor;
  const float fm = (ff[0] + ff[1] + ff[2] + ff[3]) / 4;
  const bool hand = f.hand > 0.1f;
  // Tyres can hold a yaw rate of about grip times g over speed. At 20 m/s with a grip of 1, the
  // correction starts at 0.54 rad/s, or 0.78 with the handbrake.
  const float excess = std::fabs(r) - (hand ? 1.6f : 1.1f) * p.tyre_grip * fm * g / std::fmax(f.forward_speed, 5.0f);
  float y = excess > 0 ? -sign(r) * excess * 6 * p.inertia.y : 0;
  y += std::fmax(std::fabs(f.sideslip) - (hand ? 0.5f : 0.1f), 0.0f) * sign(f.sideslip) * 8 * p.inertia.y;
  const float z_f = (w[0].centre.z + w[1].centre.z) / 2, z_r = (w[2].centre.z + w[3].centre.z) / 2;
  const float limit = std::fabs(z_f - z_r) * p.tyre_grip * 0.4f * fm * f.mass * g;
  f.torque += fclamp(y, -limit, limit) * f.up;
}

void drag_and_uprighting(const VehicleState& s, StepFrame& f) {
  f.force -= (f.speed * s.params.drag_coefficient) * s.velocity;
  const float tilt = std::acos(fclamp(f.up.y, -1.0f, 1.0f));
  if (!(tilt > 0.52f)) return;
  const Vec3 axis = cross(f.up, {0, 1, 0});
  const float len = length(axis);
  // A car exactly upside down has no defined axis to turn about, so it gets no torque in that
  // step.
  if (!(len > 0) || !std::isnormal(1 / len)) return;
  const Vec3 n = axis * (1 / len);
  const float inertia = std::fmax(s.params.inertia.x, s.params.inertia.z);
  // A damped spring scaled by inertia, so light and heavy cars right themselves alike: 0.4 rad
  // past the threshold gives 10 rad/s² before damping.
  f.torque += n * (inertia * ((tilt - 0.52f) * 25 - 6 * dot(s.angular_velocity, n)));
}

void integrate(VehicleState& s, const StepFrame& f) {
  s.position += f.dt * s.velocity;
  const Vec3 w = s.angular_velocity;
  const Quat spin = Quat{w.x, w.y, w.z, 0} * s.orientation;
  const float h = f.dt / 2;
  Quat q{s.orientation.x + h * spin.x, s.orientation.y + h * spin.y, s.orientation.z + h * spin.z,
         s.orientation.w + h * spin.w};
  // The first-order step makes the quaternion slightly longer than 1, so it is normalised each
  // time or the error would build up.
  const float len = std::sqrt(dot(q, q));
  s.orientation = {q.x / len, q.y / len, q.z / len, q.w / len};
}

// Puts a non-finite state back where the step began. The line is logged for the first reset
// and then at most once a second of steps, with the count of the resets in between.
void reset_non_finite(VehicleState& s, float dt) {
  s.reset_log_age += dt;
  // A bad angular velocity needs no test of its own: `integrate` has just multiplied it into the
  // orientation.
  if (finite(s.position) && finite(s.velocity) && finite(s.orientation)) return;
  s.position = s.prev_position;
  s.orientation = s.prev_orientation;
  s.velocity = {};
  s.angular_velocity = {};
  ++s.resets_unlogged;
  if (s.reset_logged && s.reset_log_age < 1) return;
  if (!s.reset_logged)
    logger.error("vehicle state became non-finite; resetting motion");
  else
    logger.error("vehicle state became non-finite; resetting motion ({} resets since the last line)",
                 s.resets_unlogged);
  s.reset_logged = 1;
  s.reset_log_age = 0;
  s.resets_unlogged = 0;
}

}  // namespace

void vehicle_step(VehicleState& s, const FrameCollision& frame, const DriveInput& input, float dt) {
  // Written as a negation so that a NaN step is refused along with zero and negative ones.
  if (!(dt > 0) || !std::isfinite(dt)) return;
  VehicleParams& p = s.params;
  StepFrame f;
  f.dt = dt;
  s.prev_position = s.position;
  s.prev_orientation = s.orientation;
  for (int i = 0; i < 4; ++i) {
    // Derived from `base_radius` each step, so the shrink does not compound.
    f.radius[i] = s.base_radius[i] * fclamp(s.radius_factor[i], 0.5f, 1.0f);
    p.shape.wheels[i].radius = f.radius[i];
  }
  vehicle_stage::body_frame(s, f);
  gearbox(s, input, f);
  steering(s, input, f);
  s.on_top = 0;
  vehicle_stage::find_nearby_objects(s, frame);
  std::array<float, 4> lengths{};
  vehicle_stage::ground_probes(s, frame, f, lengths);
  f.inv_inertia = inv_inertia_world(s.orientation, p.inertia);
  vehicle_stage::suspension(s, f, lengths);
  engine(s, f);
  vehicle_stage::wheels_and_tyres(s, f);
  yaw_assist(s, f);
  drag_and_uprighting(s, f);
  s.velocity += (dt / f.mass) * f.force;
  s.angular_velocity += dt * (f.inv_inertia * f.torque);
  if (s.limiter_on) {
    const float along = dot(s.velocity, f.forward);
    // Sheds the excess speed gradually: at 1/120 s each step removes 5% of it.
    if (along > s.limiter_speed) s.velocity += (std::fmin(6 * dt, 1.0f) * (s.limiter_speed - along)) * f.forward;
  }
  vehicle_stage::contact_stage(s, frame, f);
  integrate(s, f);
  reset_non_finite(s, dt);
}

}  // namespace brenvik::game
