#pragma once
// Posing a rider on a two-wheeler: pelvis on the saddle, spine bent until the hands reach the
// grips, hands on the grips, feet on the pedals (or one foot toward a side point), ankles
// levelled, and the whole rider rolled with the vehicle. Model space, skeleton units.

#include <array>
#include <cstdint>
#include <optional>

#include "brenvik/anim/ik/two_bone.hpp"

namespace brenvik::anim {

struct ArmJoints {
  std::uint32_t shoulder = 0, elbow = 0, wrist = 0;
};

struct RiderRig {
  std::array<LegJoints, 2> legs;  // left, right
  std::array<ArmJoints, 2> arms;  // left, right
  std::array<std::uint32_t, 2> hips{};
  std::uint32_t root = 0;  // the first joint of the evaluation order
  std::uint32_t stomach = 0, chest = 0, lowerneck = 0;
};

// Left grip, right grip, left pedal, right pedal, saddle.
struct RiderAnchors {
  Vec3 left_grip{0.0f}, right_grip{0.0f}, left_pedal{0.0f}, right_pedal{0.0f}, saddle{0.0f};
};

struct RiderParams {
  float roll = 0.0f;        // radians about model z
  float stance = 0.0f;      // 0..1: one foot toward the side point
  float stance_side = 0.0f; // positive: the left leg, negative: the right
};

// Both sides' limbs, the root and "stomach", "chest", "lowerneck"; none when any is missing.
std::optional<RiderRig> rider_rig(const Skeleton& skeleton);

struct LeanObjective {
  const Pose& saved;
  const Skeleton& skeleton;
  const RiderRig& rig;
  Vec3 reach_target;
};

// Bends the saved pose forward by `lean` (0.4 of it at the stomach, 0.6 at the chest) into `pose`
// and returns the distance from the shoulders' midpoint to the reach target.
float rider_lean_distance(const LeanObjective& objective, float lean, Pose& pose, ModelPose& model);

// The output pose becomes the input pose in the rider's posture; it stays a copy of the input
// pose when an anchor or a parameter is not finite or the input pose does not fit the skeleton.
void pose_rider(const Skeleton& skeleton, const RiderRig& rig, const Pose& input, const RiderAnchors& anchors,
                const RiderParams& params, Pose& output);

}  // namespace brenvik::anim
