#pragma once
// Everything the vehicle dynamics need of a car model, derived from its model file and its row
// of the car table: the measured shape (wheel places, bounds, tag points, steering ring) and
// the car's constants (gears, engine, brakes, springs, inertia, tyres, steering). Positions are
// in the model's own axes in metres: +y up, +z the car's front, +x its left side. Wheels are
// 0 front left, 1 front right, 2 rear left, 3 rear right.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::assets {
struct BntModel;
struct CarRow;
}  // namespace brenvik::assets

namespace brenvik::game {

struct WheelPlace {
  Vec3 centre;
  float radius = 0;
  float width = 0;
  bool operator==(const WheelPlace&) const = default;
};

struct TagPoint {
  std::uint32_t present = 0;
  Vec3 point;
  bool operator==(const TagPoint&) const = default;
};

struct SteeringRing {
  std::uint32_t present = 0;
  Vec3 centre;
  Vec3 axis;  // unit
  float radius = 0;
  bool operator==(const SteeringRing&) const = default;
};

struct VehicleShape {
  TagPoint st01, st02, dh01, dh02;  // the tags whose names begin "ST01", "ST02", "DH01", "DH02"
  SteeringRing steering_ring;
  std::array<WheelPlace, 4> wheels{};
  Vec3 bounds_min, bounds_max;  // of every measured vertex
  std::uint8_t lhd_flag = 0;    // the model's left-hand-drive flag when it was measured
  std::uint8_t estimated_wheels = 0;  // 1: the wheels were placed from the bounds
  bool operator==(const VehicleShape&) const = default;
};

// The car's constants. Pairs are (front, rear). The wheel radii inside `shape` are overwritten
// with the effective radii by every vehicle step; nothing else changes after the set-up.
struct VehicleParams {
  std::string model_name;  // ASCII lower case
  std::vector<float> gear_ratios;  // five forward ratios
  float reverse_ratio = 0;
  float shift_time = 0;
  float drivetrain_efficiency = 0;
  std::array<float, 2> spring_rate{};
  std::array<float, 2> bump_damping{};
  std::array<float, 2> rebound_damping{};
  std::array<float, 2> anti_roll_rate{};
  float suspension_rest = 0;
  float suspension_droop = 0;
  VehicleShape shape;
  float mass = 0;
  Vec3 inertia;  // about the body x, y, z axes
  float centre_x = 0;  // the centre of mass in body axes is (centre_x, cog_height, cog_z)
  float cog_height = 0;
  float cog_z = 0;
  float tyre_grip = 0;
  float slip_ratio_peak = 0;
  float slip_angle_peak = 0;
  float tyre_shape = 0;
  float rolling_resistance = 0;
  float power = 0;  // watts
  float torque_scale = 0;
  float idle_rpm = 0;
  float max_rpm = 0;
  float launch_rpm = 0;
  float engine_brake_torque = 0;
  float engine_inertia = 0;
  float front_drive_share = 0;
  std::array<float, 2> brake_torque{};
  float handbrake_torque = 0;
  float max_steer_angle = 0;
  float drag_coefficient = 0;
  float force_height_factor = 0;
  float top_speed = 0;  // m/s
  float wheel_inertia = 0;
  bool operator==(const VehicleParams&) const = default;
};

// The engine's torque share at a fraction x of the maximum revs: 0 above 1, else
// 1 - 0.45 ((max(x, 0) - 0.55) / 0.55)^2.
float torque_curve(float x);

// Measures the model's first instance set. Empty when the model has no instance set or no
// vertex could be measured; wheels that cannot all be measured are estimated from the bounds.
std::optional<VehicleShape> vehicle_from_model(const assets::BntModel& model);

// The car's constants from its table row and its shape; values from the row are clamped into
// their working ranges, so any row gives finite constants.
VehicleParams vehicle_drivetrain(const assets::CarRow& row, const VehicleShape& shape);

}  // namespace brenvik::game
