#pragma once
// Skeletons for the hitbox tests: the 17 joints the capsules follow under a root, in a chain
// order a model might use, and the same with one joint missing.

#include <optional>
#include <string>
#include <string_view>

#include "brenvik/anim/lib/skeleton.hpp"

namespace brenvik::game::fixtures {

inline anim::Skeleton hitbox_skeleton(std::string_view missing = {}, std::string_view root = "generic_man") {
  struct Joint {
    const char* name;
    int parent;
  };
  // Index 0 is a prop joint without a parent, ahead of the root, so that a root found by name
  // differs from the first parentless joint.
  const Joint joints[] = {
      {"prop", -1},      {"", -1},          {"chest", 1},     {"sternum", 2},   {"lowerneck", 3}, {"neck", 4},
      {"lshoulder", 3},  {"rshoulder", 3},  {"lelbow", 6},    {"relbow", 7},    {"lwrist", 8},    {"rwrist", 9},
      {"lhip", 1},       {"rhip", 1},       {"lknee", 12},    {"rknee", 13},    {"lankle", 14},   {"rankle", 15},
  };
  anim::Skeleton s;
  for (const Joint& j : joints) {
    anim::SkeletonJoint joint;
    joint.name = j.name[0] == 0 ? std::string(root) : std::string(j.name);
    if (joint.name == missing) joint.name += "_gone";
    if (j.parent >= 0) joint.parent = static_cast<std::uint32_t>(j.parent);
    s.joints.push_back(joint);
  }
  return s;
}

}  // namespace brenvik::game::fixtures
