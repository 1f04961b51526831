/*
 * Reads what the simulation needs from a pedestrian's actor data: the profile's health and flags,
 * the body parts that can be hurt, and the capsules that shots are tested against. Profiles go
 * through a memo on the file system object, while the body is read anew at each call. Only
 * load_actor_record reports an unreadable actor as an error; the other loaders answer with an
 * empty value or a default body.
 */
#include "brenvik/sim/peds/ped_actor.hpp"

#include "brenvik/anim/lib/skeleton.hpp"
#include "brenvik/assets/bnt/actor/actor.hpp"
#include "brenvik/assets/combat/blod.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::sim {
namespace {

// The memo's value for a profile: absence is a result worth keeping too.
struct ProfileSlot {
  std::optional<ActorProfile> profile;
};

core::Result<assets::Actor> read_actor(const assets::AssetFs& fs, std::string_view path) {
  const auto bytes = BRENVIK_TRY(assets::read_patched_file(fs, path));
  return assets::load_actor(bytes);
}

// A negative word becomes 0, so the cast cannot wrap it to a huge index.
std::size_t positive(std::int32_t word) { return word > 0 ? static_cast<std::size_t>(word) : 0; }

}  // namespace

std::optional<ActorProfile> actor_profile(const assets::Actor& actor) {
  // The exact size is required before the reads below, which reach up to byte 10.
  if (!actor.ai_profile || actor.ai_profile->size() != actor_profile_size) return std::nullopt;
  const std::uint8_t* p = actor.ai_profile->data();
  return ActorProfile{core::load_le<std::uint32_t>(p), core::load_le<std::uint32_t>(p + 4),
                      core::load_le<std::uint16_t>(p + 8)};
}

std::optional<ActorProfile> memo_actor_profile(const assets::AssetFs& fs, std::string_view path) {
  const auto slot = assets::get_or_load<ProfileSlot>(fs, path, [&](const assets::AssetFs& files) -> core::Result<ProfileSlot> {
    const auto actor = read_actor(files, path);
    // A failed read is stored as an empty profile rather than returned as an error, so the memo
    // keeps it like any other result.
    return ProfileSlot{actor ? actor_profile(*actor) : std::nullopt};
  });
  return slot ? (*slot)->profile : std::nullopt;
}

core::Result<game::PedModel> load_actor_record(const assets::AssetFs& fs, std::string_view path) {
  // Reading proves that the actor can be had; its bytes are not needed here.
  if (auto bytes = assets::read_patched_file(fs, path); !bytes)
    return std::unexpected(std::move(bytes.error().context(std::string(path))));
  game::PedModel model = game::ped_model_entry(path);
  if (const auto profile = memo_actor_profile(fs, path)) {
    // The second byte is the health and the lowest one the flags: 0x6403 gives health 100 and
    // flags 3. Without a profile both keep the values of the model entry.
    model.health = static_cast<std::uint8_t>(profile->word_b >> 8);
    model.flags = static_cast<std::uint8_t>(profile->word_b);
  }
  return model;
}

std::optional<game::BodyHealth> actor_body_parts(const assets::Actor& actor) {
  if (!actor.blod_data) return std::nullopt;
  // The record count comes from the chunk's own length, so it can never ask for more.
  const auto count = static_cast<std::uint32_t>(actor.blod_data->size() / assets::blod_record_size);
  // The division above rounds down, so trailing bytes too few for a record are not counted.
  const auto records = assets::parse_an_blod(*actor.blod_data, count);
  if (!records) return std::nullopt;
  game::BodyHealth health;
  for (const assets::BlodRecord& r : *records) {
    health.parts.push_back({positive(r.joint), positive(r.parent), r.aux >= 1 ? static_cast<std::size_t>(r.aux) : 0,
                            game::Vec3{r.vector.x, r.vector.y, r.vector.z}});
    // Levels run parallel to parts, one default level for each part.
    health.levels.emplace_back();
  }
  return health;
}

game::BodyHealth load_actor_body(const assets::AssetFs& fs, std::string_view path) {
  const auto actor = read_actor(fs, path);
  if (!actor) return game::new_body_health();
  auto parts = actor_body_parts(*actor);
  // A missing or unparsable chunk gives the default body, just as an unreadable actor does.
  return parts ? std::move(*parts) : game::new_body_health();
}

std::optional<game::HitCapsules> ped_hit_capsules(const anim::Skeleton& skeleton, std::span<const glm::mat4> matrices) {
  // There must be one matrix per joint, since bones refer to both by the same index.
  if (matrices.size() != skeleton.joints.size()) return std::nullopt;
  const auto bones = game::hitbox_bones(skeleton);
  if (!bones) return std::nullopt;
  // The matrices are model space already: they go to the capsules as they are, centimetres
  // scaled to metres.
  const glm::mat4 to_metres = glm::mat4(glm::vec4(0.01f, 0, 0, 0), glm::vec4(0, 0.01f, 0, 0),
                                        glm::vec4(0, 0, 0.01f, 0), glm::vec4(0, 0, 0, 1));
  return game::posed_hit_capsules(*bones, matrices, to_metres);
}

}  // namespace brenvik::sim
