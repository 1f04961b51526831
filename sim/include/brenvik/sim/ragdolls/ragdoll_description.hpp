#pragma once
// What a pedestrian's ragdoll is made of: the twelve-bone table, the knock that brought the
// pedestrian down with the motor preset it chooses, and the rules that derive each bone body's
// capsules, joint and start velocity from the pedestrian's pose at the knock.
//
// Frames: model space is centimetres, y up, facing +z; it goes to the world by scaling by 0.01,
// turning about +y by the heading and adding the pedestrian's position.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/mat4x4.hpp>

#include "brenvik/anim/lib/skeleton.hpp"
#include "brenvik/game/ragdoll/ragdoll_world.hpp"

namespace brenvik::sim {

using game::Vec3;

struct RagdollBone {
  std::string_view name;  // a skeleton joint's exact name; "<root>" is the skeleton's root joint
  std::optional<std::size_t> parent;
};

inline constexpr std::size_t ragdoll_bone_count = 12;
inline constexpr std::array<RagdollBone, ragdoll_bone_count> ragdoll_bones{{
    {"<root>", std::nullopt},
    {"stomach", 0},
    {"chest", 1},
    {"lowerneck", 2},
    {"lshoulder", 2},
    {"rshoulder", 2},
    {"lelbow", 4},
    {"relbow", 5},
    {"lhip", 0},
    {"rhip", 0},
    {"lknee", 8},
    {"rknee", 9},
}};

namespace knock {
// A collision or fall: the bodies start with the pedestrian's own motion plus a share of the
// motion that struck it; a pedestrian that lives on keeps more muscle tone.
struct Impact {
  bool alive = false;
  Vec3 fling_velocity;
  Vec3 carried_velocity;
};
// A shot or blow: every body starts with `velocity` and the struck body is pushed at `point`.
struct Hit {
  std::uint8_t part = 0;  // body part 0 to 6
  Vec3 point;
  Vec3 direction;
  float strength = 1;
  Vec3 velocity;
};
}  // namespace knock
using RagdollKnock = std::variant<knock::Impact, knock::Hit>;

// The motor preset of the knock.
game::RagdollParams ragdoll_params(const RagdollKnock& knock);

// The pedestrian at the knock: its skeleton, its root joint, the model-space matrices of its pose
// and where it stands in the world.
struct KnockFrame {
  const anim::Skeleton* skeleton = nullptr;
  std::uint32_t root = 0;
  const std::vector<glm::mat4>* matrices = nullptr;  // one per joint
  Vec3 position;
  float heading = 0;
};

struct JointTransform {
  Vec3 position;                  // world
  game::Quat rotation;  // world, the heading included
};

// The world transform of the joint of that exact name ("<root>": the frame's root joint); none
// when the skeleton has no such joint.
std::optional<JointTransform> joint_world_transform(const KnockFrame& frame, std::string_view name);

// conjugate(r) applied to (p - o): the point in the frame of a body at o turned by r.
Vec3 local_point(const game::Quat& r, const Vec3& o, const Vec3& p);

// The upward directions of the torso, computed once per ragdoll.
struct TorsoAxes {
  Vec3 forward;  // the pedestrian's facing, (sin h, 0, cos h)
  Vec3 head_up, head_top, chest_up, stomach_up;
};
// From the joints lhip, rhip, stomach, chest, sternum, lowerneck and neck; none when one is
// missing.
std::optional<TorsoAxes> torso_axes(const KnockFrame& frame);

struct BoneShape {
  std::vector<game::BoneCapsule> capsules;  // in the bone body's frame
  game::RagdollJoint joint;
  bool has_joint = false;  // the root has none
  bool torso = false;
};

// The capsules, joint and torso flag of one bone; none when a joint the bone's rules name is
// missing. A bone index past the table stops the process.
std::optional<BoneShape> describe_bone(const KnockFrame& frame, const TorsoAxes& axes, std::size_t bone);

// A bone's velocity at creation.
Vec3 bone_start_velocity(const RagdollKnock& knock, std::size_t bone);
// (s d.x, s d.y + lift, s d.z) with the bone's share s and lift; a name outside the table stops
// the process.
Vec3 bone_fling_velocity(std::string_view bone, const Vec3& d);

}  // namespace brenvik::sim
