#pragma once
// Actor loading for the bubbles' asset host: the description of a pedestrian model (its name,
// model code, sex and the two small numbers its AI profile may set), its body-part table for hurt
// levels, and the hit capsules of a posed pedestrian skeleton.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <glm/mat4x4.hpp>

#include "brenvik/core/error.hpp"
#include "brenvik/game/combat/health/body_health.hpp"
#include "brenvik/game/combat/hitbox/capsules.hpp"
#include "brenvik/game/peds/population/ped_models.hpp"

namespace brenvik::assets {
struct Actor;
struct AssetFs;
}  // namespace brenvik::assets
namespace brenvik::anim {
struct Skeleton;
}

namespace brenvik::sim {

// An actor's "AI_prof" chunk of exactly 16 bytes: little-endian words at 0 and 4, a half at 8.
struct ActorProfile {
  std::uint32_t word_a = 0;
  std::uint32_t word_b = 0;
  std::uint16_t half_c = 0;
  bool operator==(const ActorProfile&) const = default;
};
inline constexpr std::size_t actor_profile_size = 16;

// The profile of a parsed actor; none without a 16-byte "AI_prof" chunk.
std::optional<ActorProfile> actor_profile(const assets::Actor& actor);

// The profile of the actor at `path`, read once per path through the asset cache (an unreadable
// or broken actor has none, and that too is kept).
std::optional<ActorProfile> memo_actor_profile(const assets::AssetFs& fs, std::string_view path);

// The model's description: the path's entry (`game::ped_model_entry`) with the profile's two
// small numbers (word B's byte 1 as `health`, byte 0 as `flags`) when it has one. Fails, with the
// path as message and the read error as cause, only when the actor cannot be read.
core::Result<game::PedModel> load_actor_record(const assets::AssetFs& fs, std::string_view path);

// The body parts of the actor's "AN_blod" chunk (one per whole 32-byte record, in order); none
// without the chunk or when it cannot be read.
std::optional<game::BodyHealth> actor_body_parts(const assets::Actor& actor);

// The actor's body-part table, or the default one when it cannot be read, parsed or has none.
game::BodyHealth load_actor_body(const assets::AssetFs& fs, std::string_view path);

// The hit capsules, in metres, of a pose given as model-space matrices in centimetres (one per
// joint). None when the skeleton lacks a hitbox bone or the matrices do not fit it.
std::optional<game::HitCapsules> ped_hit_capsules(const anim::Skeleton& skeleton, std::span<const glm::mat4> matrices);

}  // namespace brenvik::sim
