#pragma once
// A hand-made 12-bone ragdoll table of a grown man 1.8 m tall, shaped like the made-up humanoid
// (root at the pelvis, then stomach, chest, lowerneck, shoulders, elbows, hips and knees), with
// capsules, swing-twist spine, neck, shoulders and hips and hinged elbows and knees.

#include <vector>

#include "brenvik/game/ragdoll/ragdoll_world.hpp"

namespace brenvik::testkit {

// The table with the pelvis at `root` (the feet 0.95 m below it), every bone upright and moving
// at `velocity`; "lowerneck" (bone 3) is marked and is the only bone without use_strength.
std::vector<game::RagdollBoneSpec> generic_male_bones(game::Vec3 root = {0, 0.95f, 0}, game::Vec3 velocity = {});

// The parameters of a ragdoll that starts without a hit.
game::RagdollParams calm_ragdoll_params();

}  // namespace brenvik::testkit
