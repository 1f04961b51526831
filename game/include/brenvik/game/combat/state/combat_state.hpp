#pragma once
// One group of armed characters with everything the combat rules know of them: the NPCs, the
// other bodies that shots can hit, dropped pickups, the mirror of the player they fight, the
// relations between factions, counters, tuning, one seeded generator and the event queue the
// owner drains after each step.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/combat/hitbox/solid_body.hpp"
#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/combat/state/armed_npc.hpp"

namespace brenvik::game {

// Stored unchanged; the owners give their own meaning to the values.
struct CombatConfig {
  float first = 1.0f;
  float second = 22.0f;
  float third = 45.0f;
  std::uint16_t flag = 1;
};

struct OtherBody {
  std::uint32_t id = 0;
  HitCapsules capsules;
};

struct PositionedRecord {
  Vec3 point;
};

struct ScriptCommand {
  std::uint32_t npc = 0;
  std::uint32_t kind = 0;  // 0 trigger, 1 exit, 2 hand-over
  std::uint32_t value = 0;
};

struct Pickup {
  std::uint16_t kind = 0;  // 0 weapon
  WeaponIndex weapon = 0;
  std::uint32_t ammo = 0;
  std::uint32_t id = 0;
  Vec3 position;
  float age = 0;
  float timer = 0;
  bool pinned = false;  // never expires, never taken away by a flinch
};

struct PickupInHand {
  std::uint32_t pickup = 0;
  std::uint32_t data = 0;  // the owner's
  std::uint8_t phase = 0;
};

struct PlayerFlinch {
  bool playing = false;
  std::uint32_t clip = 0;
  float time = 0;
};

struct PlayerView {
  Vec3 position;
  float heading = 0;
  Vec3 velocity;
  HitCapsules capsules;
  Vitals vitals;
  Vec3 aim_origin;
  Vec3 aim_direction{0, 0, -1};
  float aim_range = 3.40282347e38f;
  bool aiming = false;
  std::optional<WeaponState> weapon;
  // 0 flinch clip and crouched posture, 1 narrow notice, 2 crouched posture, 3 set at start,
  // 4 arrested (not vulnerable, safe from blows), 5 unread, 6 evasive (and safe from blows and
  // flinches), 7 alarm (no blows start)
  std::array<std::uint8_t, 8> flags{0, 0, 0, 1, 0, 0, 0, 0};
  HitMark last_hit;
  Vec3 second_point;
  PlayerFlinch flinch;
  std::uint8_t flinch_kind = 0;
  std::optional<PickupInHand> pickup_in_hand;
};

struct ClipLength {
  std::uint32_t id = 0;
  float length = 0;  // s; 0 where the table gives none
};

struct ReactionClip {
  std::uint32_t id = 0;
  float length = 0, a = 0, b = 0;
};

struct CombatTuning {
  float fire_value = 45.0f;
  float b = 1.2f, c = 1.0f;
  float blow_damage = 2.0f;
  float e = 1.118f;
  float f = 1.5707964f;
  float side_hit_factor = 0.75f;
  float pickup_lifetime = 0;  // +infinity, set by the constructor
  float i = 0.035f;
};

struct CombatState {
  std::vector<ArmedNpc> npcs;  // in insertion order
  std::vector<OtherBody> bodies;
  std::vector<SolidBody> solid_bodies;
  std::vector<PositionedRecord> positioned;
  std::vector<Pickup> pickups;
  std::vector<CombatEvent> events;
  std::vector<ScriptCommand> script_commands;
  std::vector<Route> routes;
  std::vector<std::array<std::uint8_t, 16>> spare_arrays[4];  // the last starts with one zeroed element
  std::vector<ClipLength> combat_clips;
  float combat_clip_rate = 30.0f;
  std::array<float, 8> combat_clip_values{};
  CombatConfig config;
  std::optional<std::uint32_t> focus_npc;
  PlayerView player;
  std::unordered_set<std::uint32_t> raised_flags;
  ClipTable clip_map;
  core::XorShift64Star rng;
  std::array<ReactionClip, 4> reaction_clips{};
  CombatTuning combat_tuning;
  std::uint32_t next_npc_id = 1, next_pickup_id = 1, third_counter = 1;
  float player_loudness = 3.11328125f;
  float action_cooldown = 0;
  float substep = 0;
  float shout_clock = 0;
  std::array<std::array<std::int8_t, 9>, 9> relations{};
  std::uint8_t player_faction = 4;
  bool relation_flags[2] = {false, false};
  std::optional<std::uint32_t> relation_npc;
  // An arrest sets both values to 2; an officer may arrest only while both blocks are clear.
  std::array<std::uint32_t, 2> arrest_values{};
  std::array<bool, 2> arrest_blocks{};
};

CombatState new_combat_state(const CombatConfig& config, std::uint64_t seed);

// The relation of an observer faction to another; factions above 8 read as 8.
std::int8_t relation(const CombatState& state, std::uint8_t observer, std::uint8_t other);

// Takes the id from the counter, builds the NPC and appends it; answers the id.
std::uint32_t spawn_armed_npc(CombatState& state, const NpcSpawnRequest& request);

// Removes the NPC with this id and every reference to it (the focus, other NPCs' targets, the
// relation rule's NPC); false when there is none.
bool remove_npc(CombatState& state, std::uint32_t id);

// Every stored position moves by minus the offset (directions stay).
void rebase_combat(CombatState& state, const Vec3& offset);

}  // namespace brenvik::game
