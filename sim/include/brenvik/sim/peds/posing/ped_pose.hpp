#pragma once
// The posing cache of a pedestrian simulation: per pedestrian the last pose made, its
// clip-change smoothing, its flinch springs and body health, and when it is next due; with the
// scratch that posing shares. And the record of a combat hit on a pedestrian.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/anim/inertia/inertialization.hpp"
#include "brenvik/game/combat/health/body_health.hpp"
#include "brenvik/game/peds/mod/bone_springs.hpp"
#include "brenvik/game/world/sim_types.hpp"
#include "brenvik/sim/physics/physics_world.hpp"

namespace brenvik::sim {

// A combat hit on a pedestrian in the last tick.
struct PedHit {
  PedId ped;
  Vec3 point;      // world
  Vec3 direction;  // world
  float strength = 1;  // 1 to 2
  Vec3 velocity;   // the pedestrian's at the hit
  std::uint8_t part = 255;  // 0 head, 1 chest, 2 stomach, 3 left arm, 4 right arm, 5 left leg, 6 right leg; 255 none
};

inline constexpr std::size_t flinch_joint_slots = 16;

// The skeleton joints of the flinch slots, in slot order; slots 0 to 11 are springs, 12 to 15
// only mark the limbs' ends.
inline constexpr std::array<const char*, flinch_joint_slots> flinch_joint_names{
    "stomach", "chest", "lowerneck", "neck", "lshoulder", "rshoulder", "lelbow", "relbow",
    "lhip",    "rhip",  "lknee",     "rknee", "lwrist",   "rwrist",    "lankle", "rankle"};

struct FlinchSprings {
  std::array<std::optional<std::uint32_t>, flinch_joint_slots> joints;  // none: the skeleton lacks it
  // Offsets are rotation vectors in model space; `elapsed` is the time since the last flinch.
  game::BoneSprings springs;
};

// One pedestrian's entry.
struct PedPose {
  std::optional<FlinchSprings> springs;  // made at the first flinch
  anim::Pose pose;                       // the last pose made
  anim::Inertialization inertia;
  anim::Pose previous;  // the last pose shown, where the next transition starts
  std::optional<game::BodyHealth> health;  // made at the first hit
  game::PedAnimKind kind;                  // of the last posing
  std::uint8_t running = 2;                // of the last posing: 0, 1, or 2 for none yet
  float since_pose = 0;                    // seconds gathered since the last posing
  std::uint32_t skip = 0;                  // ticks still to skip
  float heading = 0;                       // used by the last posing
  bool posed = false;
  std::uint8_t far = 0;  // the far flag of the last posing
};

inline constexpr std::uint8_t running_none = 2;

// A new entry for a pedestrian facing `heading`.
PedPose new_ped_pose(float heading);

// The cache and the scratch the posing of one pedestrian simulation shares.
struct PedPoseCache {
  PedMap<PedPose> poses = PedMap<PedPose>(0, fresh_ped_id_hash());
  anim::Pose blend_pose;               // the get-up blend's standing pose, pose_ped's scratch
  anim::Pose stand_scratch;            // the scratch of the standing pose
  std::vector<anim::Mat4> matrices;    // model-space matrices
  std::uint64_t posed = 0;             // pedestrians posed in the last tick
  std::vector<std::uint32_t> live_ids;  // the pedestrians present at the last tick, ascending
};

}  // namespace brenvik::sim
