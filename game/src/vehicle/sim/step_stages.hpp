#pragma once
// What the stages of one vehicle step share: the body frame, the clamped inputs, the wheel
// probes and the force and torque accumulators.

#include <array>
#include <optional>

#include "brenvik/game/vehicle/car/state.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game::vehicle_stage {

inline constexpr float g = 9.81f;

struct StepFrame {
  float dt = 0;
  Mat3 rotation{};
  Vec3 side, up, forward;
  Vec3 com_offset;  // centre of mass in body axes
  float mass = 0;
  float mass_class = 0;
  std::array<float, 4> radius{};
  std::array<Vec3, 4> mount{};  // suspension mounts in the world
  std::array<std::optional<FrameHit>, 4> hits;
  float speed = 0;
  float forward_speed = 0;
  float sideslip = 0;
  float drive = 0, brake = 0, hand = 0;
  float wheel_torque = 0;  // at the wheels, after the gearbox
  float gear_ratio = 0;
  float direction = 1;  // -1 reversing
  Mat3 inv_inertia{};   // world axes
  Vec3 force, torque;
};

// The body's axes, mass, centre of mass and speeds at the start of a step.
void body_frame(VehicleState& state, StepFrame& f);
// The object bodies within the car's reach of its place (`state.nearby_objects`), which the
// probes and the contacts meet.
void find_nearby_objects(VehicleState& state, const FrameCollision& frame);
// The suspension probes: each wheel's mount in the world, its ray down to the ground and the
// spring length it finds there (`lengths`, of the wheels that hit).
void ground_probes(VehicleState& state, const FrameCollision& frame, StepFrame& f, std::array<float, 4>& lengths);
// The springs, dampers, anti-roll bars and bump stops of the wheels on the ground, with gravity:
// starts the force and torque accumulators.
void suspension(VehicleState& state, StepFrame& f, const std::array<float, 4>& lengths);
// The wheel and tyre stage: spins the wheels and adds the tyre forces to the accumulators.
void wheels_and_tyres(VehicleState& state, StepFrame& f);
// True when the car's box at its pose meets a wall triangle or an object body near it, as the
// contact stage finds them (it fills the state's lists of both), without answering any.
bool meets_walls_or_objects(VehicleState& state, const FrameCollision& frame, StepFrame& f);
// The contact stage against the wall triangles and the object bodies near the car.
void contact_stage(VehicleState& state, const FrameCollision& frame, StepFrame& f);

}  // namespace brenvik::game::vehicle_stage
