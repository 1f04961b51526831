#pragma once
// A made-up humanoid character: a skeleton with the joint names that the simulation looks up
// (hit boxes, ragdolls, foot planting), a skinned body mesh over it, and its body-part records.
// Lengths are in centimetres, y up, the character facing +z.

#include <string>
#include <vector>

#include "brenvik/testkit/actor/actor_file.hpp"

namespace brenvik::testkit {

struct HumanoidJoint {
  const char* name;
  int parent;         // index into the list, -1 for the root
  float x, y, z;      // rest translation relative to the parent
};

// Root "generic_man" at the pelvis, then stomach, chest, sternum, lowerneck, neck, head, the
// arms (lshoulder, lelbow, lwrist, and r...) and the legs (lhip, lknee, lankle, ltoes, and r...).
const std::vector<HumanoidJoint>& humanoid_joints();

// The joints as skeleton records, every length multiplied by `scale`.
SkeletonSpec humanoid_skeleton(const std::string& name, float scale = 1.0f);

// A whole actor: the skeleton and a soft mesh of that name (a small box around every bone,
// weighted to it), one texture reference, and a body-part record per limb.
ActorSpec humanoid_actor(const std::string& name, float scale = 1.0f);

}  // namespace brenvik::testkit

#include <string_view>

#include "brenvik/assets/bnt/actor/skeleton.hpp"

namespace brenvik::testkit {

// The humanoid without the named joint: its children hang from its parent, their translations
// lengthened by its own, so every other joint keeps its place.
std::vector<HumanoidJoint> humanoid_joints_without(std::string_view name);

// The humanoid with the named joints' translations zero, so each lies on its parent: {"lelbow",
// "lwrist"} folds the left arm's shoulder, elbow and wrist into one point.
std::vector<HumanoidJoint> humanoid_joints_folded(std::initializer_list<std::string_view> names);

// A joint list as the animation skeleton takes it (identity rotations, translations in
// centimetres).
assets::ActorSkeleton humanoid_joint_list(const std::vector<HumanoidJoint>& joints, const std::string& name = "generic_man");

}  // namespace brenvik::testkit
