#pragma once
// The state of one physically simulated car between vehicle steps, the controls one step
// reads, and the records of the contacts it met. Body axes are the model's: +x left, +y up,
// +z forward; `position` is the world position of the centre of mass.

#include <array>
#include <cstdint>
#include <vector>

#include "brenvik/game/vehicle/car/box_contact.hpp"
#include "brenvik/game/vehicle/car/setup.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// The controls of one step; values outside their ranges are clamped where they are used.
struct DriveInput {
  float throttle = 0;     // 0..1
  float brake_pedal = 0;  // 0..1
  float steer = 0;        // -1..1, positive toward the car's right
  float handbrake = 0;    // 0..1
  std::uint8_t smooth_steering = 0;  // 1: driver steering rates, else direct
  bool operator==(const DriveInput&) const = default;
};

struct WheelState {
  float suspension_length = 0;  // mount to wheel centre, 0..travel
  float spin = 0;               // rad/s, positive rolling forward
  float spin_angle = 0;         // 0..2 pi
  float steer_angle = 0;        // about the body up axis, positive toward body +x
  float load = 0;               // suspension force this step, 0 in the air
  float slip_ratio = 0;         // of the last grounded step
  float slip_angle = 0;
  float slide_speed = 0;
  std::uint16_t face_value = 0;  // of the face the wheel stands on
  std::uint8_t surface = 0;
  std::uint8_t grounded = 0;
  bool operator==(const WheelState&) const = default;
};

// A contact of this step: normal out of the obstacle toward the car, depth of penetration.
using ContactRecord = BoxContact;

// An object body the car touched or pushed, one per object and step until the traffic code
// moves it out.
struct ObjectHit {
  std::uint32_t section_number = 0;
  std::uint32_t placed_position = 0;
  std::int8_t signed_byte = 0;
  std::uint8_t flag_byte = 0;
  std::uint8_t kind_byte = 0;
  Vec3 point;     // the contact point, else the object's position
  Vec3 velocity;  // the car's
  Vec3 push;
  std::uint8_t hard = 0;
  bool operator==(const ObjectHit&) const = default;
};

struct ImpactRecord {
  Vec3 point;
  Vec3 normal;
  Vec3 point_velocity;
  float closing_speed = 0;
  bool operator==(const ImpactRecord&) const = default;
};

struct VehicleState {
  std::array<float, 4> friction_factor{1, 1, 1, 1};  // used clamped to 0.05..1
  std::array<float, 4> extra_rolling{};              // used as at least 0
  std::array<float, 4> base_radius{};
  Quat orientation;
  Quat prev_orientation;
  std::array<WheelState, 4> wheel_states{};
  std::int32_t limit_mode = 0;  // 1: the hard speed limits below apply
  float limit_forward = 0;
  float limit_reverse = 0;
  float engine_factor = 1;  // used clamped to 0..1
  float steer_trim = 0;
  std::array<float, 4> grip_factor{1, 1, 1, 1};    // used clamped to 0..1
  std::array<float, 4> radius_factor{1, 1, 1, 1};  // used clamped to 0.5..1
  std::array<std::uint8_t, 2> wobble{};            // bit 0 of either wobbles the steering
  std::uint8_t limiter_on = 0;
  float limiter_speed = 0;
  VehicleParams params;
  std::vector<WallContact> tri_contacts;
  std::vector<ContactRecord> contact_list;
  std::vector<NearObjectBody> nearby_objects;
  std::vector<ObjectHit> object_hits;  // drained by the traffic code
  Vec3 position;
  Vec3 velocity;
  Vec3 angular_velocity;  // world axes
  Vec3 prev_position;
  std::int32_t gear = 1;  // -1 reverse, 0 neutral, 1..5
  float shift_timer = 0;
  float reverse_timer = 0;
  float engine_rpm = 0;
  float steer_position = 0;
  float impact_speed = 0;
  float clearance = 0;
  std::uint8_t speed_steering = 0;
  std::uint8_t stability_assist = 1;
  std::uint8_t abs_on = 1;
  std::uint8_t traction_control = 1;
  std::uint32_t impact_recorded = 0;
  ImpactRecord impact;
  std::uint8_t contact_flags = 0;
  std::uint8_t on_top = 0;
  // The log of motion resets: seconds of steps since the last line, resets not yet logged.
  float reset_log_age = 0;
  std::uint32_t resets_unlogged = 0;
  std::uint8_t reset_logged = 0;
};

// A state as the traffic code makes a car physical: at rest on its springs with the wheels
// rolling at `velocity`'s forward speed, in the lowest gear that keeps the engine at or below
// 0.8 of its maximum revs. `position` is the centre of mass.
VehicleState new_vehicle_state(const VehicleParams& params, const Vec3& position, const Quat& orientation,
                               const Vec3& velocity);

}  // namespace brenvik::game
