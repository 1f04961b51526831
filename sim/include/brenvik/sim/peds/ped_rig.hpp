#pragma once
// The two generic pedestrian rigs, prepared once per pedestrian simulation: the generic model's
// skeleton with the clip lists of each kind, the run and get-up clips, two reference poses (the
// second mirrored) with their hit capsules, the shared car clips and the root joint's height.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "brenvik/anim/lib/skeleton.hpp"
#include "brenvik/assets/anim/blockdb.hpp"
#include "brenvik/assets/bnt/actor/skeleton.hpp"
#include "brenvik/assets/bnt/mocap.hpp"
#include "brenvik/game/combat/hitbox/capsules.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/locomotion_clips/locomotion_clips.hpp"

namespace brenvik::sim {

inline constexpr std::string_view generic_male_path = "cast/genericmale.bnt";
inline constexpr std::string_view generic_male_mesh = "GENERICMALE_BODY_HI";
inline constexpr std::string_view generic_female_path = "cast/genericfemale.bnt";
inline constexpr std::string_view generic_female_mesh = "GENERICFEMALE_BODY_HI";

// The clips of dying, in the order the rig keeps them, and of getting up.
inline constexpr std::array<std::uint32_t, 4> death_clip_ids = {759, 760, 769, 770};
inline constexpr std::uint32_t get_up_clip_id = 1984;

struct PedRig {
  anim::Skeleton skeleton;
  LocomotionClips walks = {};
  std::array<LocomotionClips, 4> idles = {};  // Stand, Look, Yawn, Fist
  LocomotionClips hands_up = {};
  std::array<LocomotionClips, 2> dives = {};  // to the right, to the left
  LocomotionClips falls = {};
  LocomotionClips downs = {};
  LocomotionClips deaths = {};
  std::array<std::vector<anim::Mat4>, 2> side_matrices = {};  // model space (cm); side 1 is mirrored
  std::optional<LocomotionClip> run_clip = {};
  std::optional<LocomotionClip> get_up_clip = {};  // never moving
  std::array<std::optional<game::HitCapsules>, 2> hit_capsules = {};  // of the side matrices
  std::shared_ptr<const CarClips> car_clips = {};
  float root_height = 1.0f;  // metres; 1.0 when every joint has a parent
};

// The rigs of the generic male and the generic female (used for women).
struct PedClips {
  PedRig male;
  PedRig female;
};

// The rig of one skinned mesh of a generic actor. Cannot fail: a clip that the block database
// or the library lacks leaves its list empty or its option none.
PedRig prepare_ped_model(const assets::MocapClips& mocap, const assets::BlockDb& db, const assets::ActorSkeleton& mesh,
                         std::shared_ptr<const CarClips> car_clips);

// The reference pose of one side: the car clip's pose at time 0 (mirrored for side 1), or,
// without that clip, the player animation set-up's pose with the root raised by its rest height.
std::vector<anim::Mat4> reference_pose_matrices(const anim::Skeleton& skeleton, const CarClips* car_clips, int side);

}  // namespace brenvik::sim
