#pragma once
// Ragdolls: a knocked-down character as jointed capsule bodies on the rigid-body engine. The
// world holds the engine and one row per ragdoll; a row's index is its handle, stable while it
// lives and reused lowest first. Each tick the owner calls ragdoll_housekeeping (car obstacles)
// and step_ragdoll_world (ground patches, muscle tone, fixed steps, settling).

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/game/physics/engine.hpp"
#include "brenvik/game/world/frame_collision.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

// Collision groups: the ground patches, the car obstacles and the ragdolls' capsules.
inline constexpr std::uint32_t kPatchGroup = 0b001;
inline constexpr std::uint32_t kCarGroup = 0b010;
inline constexpr std::uint32_t kCapsuleGroup = 0b100;

inline constexpr float kRagdollStep = 1.0f / 120.0f;
// Six solver passes at 120 steps a second, for a sixth less of the step's cost than ten: the
// ragdolls still fall, land and come to rest (a heap of twelve in 4.1 s on the mean against 3.7 s
// at ten), though any one fall ends in another pose, as falls diverge from the first contact.
inline constexpr int kRagdollSolverIterations = 6;
// Falling bones leave a thin box within a few steps, and each time they are tested against
// every box of the heap around them (the patches and capsules of the other ragdolls, which the
// groups and owners then refuse): boxes that reach twice their half size ahead along the motion
// are filed again about a third as often, for a fifth less of the step's cost with 32 ragdolls
// in a heap. The narrow tests make the same contacts; only the order the solver meets them in
// may change, so the ragdolls fall and rest alike, though a fall may end in another pose.
inline constexpr float kRagdollPairPrediction = 2.0f;

// The engine owner of a row's capsules and ground patch: a ragdoll meets its own patch only, so
// ragdolls side by side over the same ground do not each meet every neighbour's copy of it.
inline std::uint32_t ragdoll_owner(std::uint32_t row) { return row + 1; }

struct BoneCapsule {
  Vec3 a, b;  // in the bone body's frame
  float radius = 0;
};

enum class JointKind : std::uint8_t { Ball = 0, SwingTwist = 1, Hinge = 2 };

struct RagdollJoint {
  JointKind kind = JointKind::Ball;
  std::uint8_t bend = 0;
  Vec3 axis;  // world direction
  float lo = 0;  // hinge: lower angle; swing-twist: swing half-angle
  float hi = 0;  // hinge: upper angle; swing-twist: twist half-angle
  float rest_twist = 0;
};

struct RagdollBoneSpec {
  std::optional<std::uint64_t> parent;  // an earlier bone of the same table
  game::Quat rotation;
  std::vector<BoneCapsule> capsules;
  RagdollJoint joint;
  Vec3 position;
  Vec3 velocity;
  std::uint8_t mark = 0;
  std::uint8_t use_strength = 0;
};

struct RagdollParams {
  std::uint8_t bend_to_target = 0;
  float target_bend = 0;
  float stiffness = 0;
  float damping = 0;
  float delay = 0;
  float time_constant = 0;
  float floor = 0;
  float extra_damping = 0;
  float strength = 1;
};

struct RagdollMotor {
  std::vector<int> axes;  // rotation axes of the joint frame: 3 x, 4 y, 5 z
  physics::JointHandle joint;
  float strength = 1;
  float target = 0;
};

struct RagdollPatch {
  physics::ColliderHandle collider;
  Vec3 centre;
};

struct RagdollRow {
  std::vector<physics::BodyHandle> bones;
  std::vector<RagdollMotor> motors;
  std::vector<physics::BodyHandle> marked_bones;
  std::optional<RagdollPatch> patch;
  float age = 0;
  std::uint8_t marked_contact = 0;
  std::uint8_t settled = 0;
  std::uint8_t escaped = 0;
  RagdollParams params;
  float tone = 1;
  Vec3 start;
  float still_time = 0;
};

struct RagdollBonePose {
  Vec3 translation;
  game::Quat rotation;
};

struct CarObstacle {
  game::Quat rotation;
  Vec3 position;
  Vec3 linear_velocity;
  Vec3 angular_velocity;
  Vec3 box_min, box_max;  // car-local: x across, y up, z along
  std::uint8_t single_box = 0;
};

struct RagdollWorld {
  physics::Engine engine;
  Vec3 gravity{0.0f, -9.81f, 0.0f};
  std::vector<std::optional<RagdollRow>> rows;  // empty: a free slot
  std::vector<physics::BodyHandle> car_bodies;
  std::vector<WallContact> wall_scratch;
  std::vector<TriangleVertices> floor_scratch;
  float step_accumulator = 0;
  // When the last "went non-finite" line was written (at most one a second).
  std::optional<std::chrono::steady_clock::time_point> last_non_finite_log;
};

// The engine with its defaults, a 1/120 s step, six solver passes and gravity (0, -9.81, 0); no rows.
RagdollWorld new_ragdoll_world();

std::uint32_t build_ragdoll(RagdollWorld& world, const std::vector<RagdollBoneSpec>& bones,
                            const RagdollParams& params);
void remove_ragdoll(RagdollWorld& world, std::uint32_t row);
std::size_t live_ragdoll_count(const RagdollWorld& world);
void ragdoll_pose(const RagdollWorld& world, std::uint32_t row, std::vector<RagdollBonePose>& out);
Vec3 ragdoll_bone_velocity(const RagdollWorld& world, std::uint32_t row, std::size_t bone);
void push_ragdoll_bone(RagdollWorld& world, std::uint32_t row, std::size_t bone, const Vec3& impulse,
                       const Vec3& point, float max_dv);
// The bone of the 12-bone character table that a hit of region code 0 to 6 lands on.
std::size_t ragdoll_hit_bone(std::uint8_t code, const Vec3& point, const std::vector<RagdollBonePose>& poses);
RagdollJoint hinge_joint_limits(const Vec3& axis, const Vec3& u, const Vec3& v, float lo, float hi,
                                std::uint8_t bend);
void rebase_ragdoll_world(RagdollWorld& world, const Vec3& offset);

void ragdoll_housekeeping(RagdollWorld& world, const std::vector<CarObstacle>& cars);
void step_ragdoll_world(RagdollWorld& world, float dt, const FrameCollision& collision);

}  // namespace brenvik::game
