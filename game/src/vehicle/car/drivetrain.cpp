/*
 * Derives a car's driving parameters from its table row and measured shape. The row's numbers are
 * clamped or floored before they are used, so an extreme row cannot push a result far out of
 * range. Wheel radius, maximum revs and top speed fix the gearing; mass, friction and size then
 * give springs, brakes and inertia. Drag comes last because it needs the top gear and the torque
 * scale.
 */
#include <cmath>
#include <numbers>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/vehicle/car/setup.hpp"

namespace brenvik::game {
namespace {

constexpr float g = 9.81f;
constexpr float degree = 0.01745329238474369f;
constexpr float two_pi = 2 * std::numbers::pi_v<float>;

using core::fclamp;
using core::fmax;

// Case is ignored: F gives 1, A gives 0.4 and any other character 0.
float front_drive_share(char traction) {
  const char t = traction >= 'a' && traction <= 'z' ? static_cast<char>(traction - 'a' + 'A') : traction;
  return t == 'F' ? 1.0f : t == 'A' ? 0.4f : 0.0f;
}

}  // namespace

float torque_curve(float x) {
  if (x > 1) return 0;
  const float y = fmax(x, 0.0f);
  const float d = (y - 0.55f) / 0.55f;
  return 1 - 0.45f * d * d;
}

VehicleParams vehicle_drivetrain(const assets::CarRow& row, const VehicleShape& shape) {
  VehicleParams p;
  const auto& w = shape.wheels;
  // Engine and gearing: the top gear reaches the top speed at the maximum revs.
  const float rw = fclamp((w[0].radius + w[1].radius + w[2].radius + w[3].radius) / 4, 0.2f, 0.7f);
  const float revs = fclamp(row.max_rev, 2000.0f, 9000.0f);
  const float w_max = two_pi * revs / 60;
  const float top = fclamp(row.speed, 40.0f, 400.0f) / 3.6f;
  // The ratio at which the engine turns at maximum revs when the car runs at top speed. A 0.3 m
  // wheel, 6000 rpm and 180 km/h (50 m/s) give 0.3 * 628.3 / 50 = 3.77, and a first gear of 13.57.
  const float e = rw * w_max / top;
  const float f = 3.6f * e;
  // This is 1 / 3.6, so each gear is about 0.73 times the one below it.
  const float q = e / f;
  p.gear_ratios = {f, f * std::pow(q, 0.25f), f * std::pow(q, 0.5f), f * std::pow(q, 0.75f), f * q};
  p.reverse_ratio = 1.1f * f;
  p.shift_time = 0.22f;
  p.drivetrain_efficiency = 0.85f;
  const float h = torque_curve(revs / revs);

  const float m = fclamp(row.weight, 500.0f, 15000.0f);
  const float power = fmax(row.hp, 30.0f) * 745.7f;
  p.model_name = core::ascii_lowercase(row.file);
  p.mass = m;
  p.power = power;
  // x times torque_curve(x) peaks at about 0.7375 near x = 0.874, so the engine's greatest power
  // comes out close to `power`.
  p.torque_scale = power / (0.7374724f * w_max);
  p.idle_rpm = fclamp(0.2f * revs, 600.0f, 1000.0f);
  p.max_rpm = revs;
  p.launch_rpm = 0.45f * revs;
  p.engine_brake_torque = 0.18f * p.torque_scale;
  p.engine_inertia = 0.1f * fclamp(power / 75000, 0.6f, 4.0f);
  p.front_drive_share = front_drive_share(row.traction);

  // Weight distribution from the axles.
  const float z_r = (w[2].centre.z + w[3].centre.z) / 2;
  const float wheelbase = (w[0].centre.z + w[1].centre.z) / 2 - z_r;
  p.cog_z = z_r + 0.52f * wheelbase;
  // The share is 0.52 from a wheelbase of 0.5 m up. The floor avoids a division by zero, and a
  // zero wheelbase ends at 0.3.
  const float front_share = fclamp(0.52f * wheelbase / fmax(wheelbase, 0.5f), 0.3f, 0.7f);

  // Springs and dampers from the natural frequency and the damping ratio.
  const float k = fclamp(row.suspension, 10.0f, 80.0f);
  const float wn = two_pi * (1 + k / 60);
  // The mass carried by one wheel: the axle's share, halved.
  const float m_f = front_share * m / 2, m_r = (1 - front_share) * m / 2;
  p.spring_rate = {wn * wn * m_f, wn * wn * m_r};
  // Critical damping for one wheel. The factors 0.7 and 1.3 below average 1, so rebound is damped
  // harder than bump while the mean stays at zeta.
  const float c_f = 2 * std::sqrt(m_f * p.spring_rate[0]), c_r = 2 * std::sqrt(m_r * p.spring_rate[1]);
  const float zeta = fclamp(row.damper / 25 + 0.15f, 0.25f, 0.65f);
  p.bump_damping = {0.7f * zeta * c_f, 0.7f * zeta * c_r};
  p.rebound_damping = {1.3f * zeta * c_f, 1.3f * zeta * c_r};
  p.anti_roll_rate = {0.5f * p.spring_rate[0], 0.35f * p.spring_rate[1]};
  p.suspension_rest = 0.12f;
  p.suspension_droop = 0.12f;

  const float friction = fclamp(0.5f * row.brake + 0.4f, 1.2f, 1.9f);
  const float b = friction * m * g;
  p.brake_torque = {0.65f * 0.5f * b * rw, 0.35f * 0.5f * b * rw};
  p.handbrake_torque = 0.45f * m * g * rw;

  const float cog = fclamp(row.cog, 0.6f, 1.4f);
  p.cog_height = fclamp(0.36f * shape.bounds_max.y * cog, 0.35f, 1.6f);
  p.centre_x = (shape.bounds_min.x + shape.bounds_max.x) / 2;
  const float len = fmax(2.0f, shape.bounds_max.z - shape.bounds_min.z);
  const float wid = fmax(1.0f, shape.bounds_max.x - shape.bounds_min.x);
  const float tall = fmax(0.8f, shape.bounds_max.y - shape.bounds_min.y);
  // The moments of a solid box about x, y and z, with the one about y raised by a tenth.
  p.inertia = {m * (len * len + tall * tall) / 12, 1.1f * m * (len * len + wid * wid) / 12,
               m * (tall * tall + wid * wid) / 12};

  p.tyre_grip = 1.1f + 0.1f * fclamp((row.w_width - 280) / 200, -1.0f, 1.0f);
  p.slip_ratio_peak = 0.1f;
  p.slip_angle_peak = 7 * degree * std::pow(fclamp(m / 1400, 0.7f, 3.0f), 0.2f);
  p.tyre_shape = 1.35f;
  p.rolling_resistance = 0.012f;
  p.max_steer_angle = 33 * degree * std::sqrt(fclamp(row.turning, 0.7f, 1.5f));
  p.force_height_factor = fclamp(0.25f * cog + 0.4f, 0.45f, 0.8f);
  p.top_speed = top;
  p.wheel_inertia = 12 * std::sqrt(fclamp(m / 1400, 0.6f, 4.0f)) * rw * rw;

  // Drag balances the drive force left over in top gear at the top speed.
  const float drive = 0.85f * e * h * p.torque_scale / rw;
  // The literals 0.85 and 0.012 repeat the efficiency and rolling resistance set above and must
  // change with them. The floor of 5 percent keeps drag positive when rolling resistance would use
  // up the drive.
  p.drag_coefficient = fmax(0.8f * drive - 0.012f * m * g, 0.05f * drive) / (top * top);
  p.shape = shape;
  return p;
}

}  // namespace brenvik::game
