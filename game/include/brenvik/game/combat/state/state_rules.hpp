#pragma once
// Small rules on a combat state that the step, shots, damage and the decisions share: how a
// noise raises scripted NPCs, how one NPC stands towards another, whether the player aims at
// an NPC, how a dropped item becomes a pickup and which flinch the player plays when hit.

#include <cstdint>
#include <span>

#include "brenvik/game/combat/state/combat_state.hpp"

namespace brenvik::game {

// Health above 0 and not in the Dead state.
bool npc_alive(const ArmedNpc& npc);

// Raises the attitude of every armed (or faction 1), alive, scripted NPC within sqrt(900 x
// loudness) metres of the noise, except the excluded id and those held, surrendering or arrested.
void hear_noise(std::span<ArmedNpc> npcs, const Vec3& position, float loudness, std::uint32_t excluded);

// -1 allied, 0 indifferent, 1 conditional, 2 hostile: the table's entry raised by 3 when the
// other targets the observer, then the engagement rules for a conditional entry.
std::int8_t relation_between(const CombatState& state, const ArmedNpc& observer, const ArmedNpc& other);

// An armed NPC that fights: an ally with a target NPC or a plain NPC out of Idle; a scripted
// one once alerted past its patience with its weapon raised.
bool npc_engaged(const ArmedNpc& npc);
// True when the armed NPC `b` targets the NPC `a` (an ally's target NPC, or a scripted NPC's
// target, the player counting as id 0).
bool npc_targets(const ArmedNpc& b, const ArmedNpc& a);

// The health percentage floor(clamp(health / max, 0, 1) x 100 + 0.0001); NaN gives 0.
std::uint32_t health_percent(const Vitals& vitals);

struct NpcSnapshot {
  TargetView view;
  ScriptSense sense;
};

// What the observer sees of the observed NPC, for a scripted NPC that targets another NPC;
// `look_turn_now` is handed through.
NpcSnapshot npc_snapshot(const CombatState& state, const ArmedNpc& observer, const ArmedNpc& observed,
                         bool look_turn_now);

// True when the player's valid aim ray, within the weapon's range, passes within 8 degrees of
// the NPC's chest.
bool player_aims_at(const CombatState& state, const ArmedNpc& npc);

// The most pickups a state holds.
inline constexpr std::size_t max_pickups = 32;

// Appends a pickup (a weapon gets its ammo from its record: 1 for melee, the magazine when 0 is
// given) and answers its id. At the limit the oldest unpinned pickup that the player is not
// taking goes first; when none can go nothing is added and the answer is 0.
std::uint32_t add_pickup(CombatState& state, std::uint16_t kind, WeaponIndex weapon, std::uint32_t ammo,
                         const Vec3& position);

// Starts the player's flinch clip for a hit at height y from direction (dx, dz); a flinch
// cancels a pickup being taken.
void player_hit_reaction(CombatState& state, float y, float dx, float dz);

}  // namespace brenvik::game
