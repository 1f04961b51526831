// The wheel and tyre stage: drive and brake torques per wheel, the wheel spin integrated
// implicitly against the tyre's slope (stable at 1/120 s without sub-steps), and the tyre's
// combined-slip force added at its point of action.
#include <cmath>
#include <numbers>

#include "brenvik/core/num.hpp"
#include "step_stages.hpp"

namespace brenvik::game::vehicle_stage {
namespace {

using core::fclamp;

constexpr float two_pi = 2 * std::numbers::pi_v<float>;

float sign(float x) { return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f; }

// One wheel's torques and the inertia they act on, which can include its share of the engine's.
struct WheelTorques {
  float drive = 0, brake = 0, inertia = 0;
};

// The spin after the torque, with the brake taking at most the spin it finds.
void spin_wheel(WheelState& w, float spin, float brake_step, float dt) {
  w.spin = std::fabs(spin) > brake_step ? spin - sign(spin) * brake_step : 0;
  float angle = std::fmod(w.spin_angle + w.spin * dt, two_pi);
  if (angle < 0) angle += two_pi;
  w.spin_angle = angle;
}

// Shares out the engine torque and limits it and the brakes by grip. Loads are those `suspension`
// has just set, while slip ratios are from the previous step.
std::array<WheelTorques, 4> wheel_torques(const VehicleState& s, const StepFrame& f) {
  const VehicleParams& p = s.params;
  std::array<WheelTorques, 4> out;
  for (int i = 0; i < 4; ++i) {
    const WheelState& w = s.wheel_states[i];
    const int axle = i < 2 ? 0 : 1;
    const float share = axle == 0 ? p.front_drive_share / 2 : (1 - p.front_drive_share) / 2;
    WheelTorques& t = out[i];
    t.drive = share * f.wheel_torque;
    t.inertia = p.wheel_inertia;
    // Engine inertia felt at the wheel grows with the square of the gear ratio. It is left out
    // during a shift, when the engine is uncoupled.
    if (s.shift_timer <= 0) t.inertia += share * p.engine_inertia * f.gear_ratio * f.gear_ratio;
    if (s.traction_control && w.grounded && f.drive > 0 && f.direction * t.drive > 0) {
      const float limit = p.tyre_grip * f.radius[i] * s.friction_factor[i] * w.load * 1.1f;
      t.drive = fclamp(t.drive, -limit, limit);
      if (w.slip_ratio * f.direction > 1.5f * p.slip_ratio_peak) t.drive *= 0.4f;
    }
    t.brake = f.brake * p.brake_torque[axle];
    if (s.abs_on && t.brake > 0 && w.grounded) {
      t.brake = std::fmin(t.brake, f.radius[i] * p.tyre_grip * s.friction_factor[i] * w.load);
      // ABS eases the brake once slip passes 1.1 times the peak: at 1.5 times, `x` is 0.4 and 0.4
      // of the torque remains.
      const float x = std::fabs(w.slip_ratio) / p.slip_ratio_peak - 1.1f;
      if (x > 0 && sign(w.spin) * w.slip_ratio < 0) t.brake *= fclamp(1 - 1.5f * x, 0.3f, 1.0f);
    }
    // Added after the ABS limits, so the handbrake can still lock the rear wheels.
    if (axle == 1) t.brake += p.handbrake_torque * f.hand;
    // Holds a nearly stopped car with the pedals released, so that it does not creep.
    if (f.speed < 0.5f && f.drive < 0.05f && f.brake < 0.05f) t.brake += 0.3f * p.brake_torque[axle];
  }
  return out;
}

// Grip against combined slip `rho`, where 1 is the peak. With `c` at 1.5, `b` is tan 60° and the
// sine's argument at 1 is a right angle, giving exactly 1.
struct TyreCurve {
  float c, b;
  float shape(float rho) const { return std::sin(c * std::atan(b * rho)); }
};

void grounded_wheel(VehicleState& s, StepFrame& f, int i, const WheelTorques& t) {
  const VehicleParams& p = s.params;
  WheelState& w = s.wheel_states[i];
  const float r = f.radius[i], dt = f.dt, load = w.load;
  const FrameHit& hit = *f.hits[i];
  const Vec3 n = hit.normal.y > 0.5f ? hit.normal : f.up;
  Vec3 h = std::cos(w.steer_angle) * f.forward + std::sin(w.steer_angle) * f.side;
  h -= dot(h, n) * n;
  const float inv = 1 / length(h);
  if (!std::isnormal(inv)) return;  // no heading on this contact plane: skipped for the step
  h = h * inv;
  const Vec3 lateral = cross(n, h);  // toward the car's left
  const Vec3 contact = f.mount[i] - (w.suspension_length + r) * f.up;
  const Vec3 u = s.velocity + cross(s.angular_velocity, contact - s.position);
  const float u_l = dot(u, h), u_t = dot(u, lateral);

  // The floor of 2.5 m/s keeps slip finite as the car comes to a stop.
  const float den = std::fmax(std::fabs(u_l), 2.5f);
  const float slip = (r * w.spin - u_l) / den;
  const float sx = slip / p.slip_ratio_peak, sy = (-u_t / den) / std::tan(p.slip_angle_peak);
  const float rho = std::sqrt(sx * sx + sy * sy);
  const TyreCurve curve{p.tyre_shape, std::tan(std::numbers::pi_v<float> / 2 / p.tyre_shape)};
  const float grip_load = p.tyre_grip * load;
  const float f0 = load > 0 && rho >= 1e-6f ? curve.shape(rho) * grip_load * sx / rho : 0;
  float slope = 0;
  if (load > 0) {
    if (rho >= 1e-4f) {
      const float br = curve.b * rho;
      // The derivative of the longitudinal force by `sx`, for the implicit spin solve; near zero
      // slip it tends to the constant used below.
      slope = (curve.shape(rho) * sy * sy / (rho * rho * rho) +
               (sx / rho) * (sx / rho) * std::cos(curve.c * std::atan(br)) * curve.c * curve.b / (br * br + 1)) *
              grip_load;
    } else {
      slope = curve.c * curve.b * grip_load;
    }
  }
  // Past the peak the slope turns negative. Clamping it at 0 keeps the effective inertia from
  // falling below the wheel's own.
  const float stiffness = std::fmax(slope * r / (p.slip_ratio_peak * den), 0.0f);
  const float inertia = t.inertia + dt * r * stiffness;
  spin_wheel(w, w.spin + (t.drive - f0 * r) * dt / inertia, t.brake * dt / inertia, dt);

  // Slip is taken again with the new spin, so the force on the body matches the wheel's state
  // after the step.
  const float sx2 = (r * w.spin - u_l) / den / p.slip_ratio_peak;
  const float rho2 = std::sqrt(sx2 * sx2 + sy * sy);
  const float peak = fclamp(s.friction_factor[i], 0.05f, 1.0f) * fclamp(s.grip_factor[i], 0.0f, 1.0f) * load;
  float f_t = 0, f_l = 0;
  if (rho2 >= 1e-6f && peak > 0) {
    const float k = curve.shape(rho2) * peak * p.tyre_grip / rho2;
    f_t = k * sy;
    f_l = k * sx2;
  }
  // No more force than would stop the patch's sliding within the step.
  const float mass = load / g;
  // For a load of 3679 N, or 375 kg, sliding at 0.1 m/s, a step of 1/120 s allows at most 2250 N.
  const float a = 0.5f * std::fabs(u_t) * mass / dt;
  f_t = fclamp(f_t, -a, a);
  const float bl = 0.5f * mass * std::fabs(r * w.spin - u_l) / dt + 1;
  f_l = fclamp(f_l, -bl, bl);
  // Rolling resistance ramps in up to 0.5 m/s, so it does not flip between full values around
  // standstill.
  f_l -= fclamp(2 * u_l, -1.0f, 1.0f) * load * (std::fmax(s.extra_rolling[i], 0.0f) + p.rolling_resistance);

  w.slip_ratio = (r * w.spin - u_l) / den;
  w.slip_angle = std::atan2(-u_t, den);
  const float slide = r * w.spin - u_l;
  w.slide_speed = std::sqrt(slide * slide + u_t * u_t);

  const Vec3 force = f_l * h + f_t * lateral;
  // A height factor of 1 applies the force at the ground, and 0 level with the centre of mass,
  // which reduces pitch and roll.
  const Vec3 at = contact + ((1 - p.force_height_factor) * dot(s.position - contact, f.up)) * f.up;
  f.force += force;
  f.torque += cross(at - s.position, force);
}

}  // namespace

void wheels_and_tyres(VehicleState& s, StepFrame& f) {
  const auto torques = wheel_torques(s, f);
  for (int i = 0; i < 4; ++i) {
    const WheelTorques& t = torques[i];
    if (f.hits[i]) {
      grounded_wheel(s, f, i, t);
      continue;
    }
    WheelState& w = s.wheel_states[i];
    // Off the ground there is no tyre force; the spin just decays by half its value per second,
    // besides drive and brake.
    spin_wheel(w, w.spin - 0.5f * w.spin * f.dt + t.drive / t.inertia * f.dt, t.brake * f.dt / t.inertia, f.dt);
    w.slide_speed = 0;
  }
}

}  // namespace brenvik::game::vehicle_stage
