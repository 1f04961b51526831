#pragma once
// Police officers as armed characters of the player's own combat state: making one with its
// weapon loaded, and putting one into a car clip (climbing out of a car) at a seat.

#include <cstdint>
#include <optional>
#include <string>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/combat/state/armed_npc.hpp"
#include "brenvik/game/world/sim_types.hpp"

namespace brenvik::game {

struct CombatState;

// The weapon a police character carries: the police load 60 rounds.
struct CharacterWeapon {
  WeaponIndex weapon = 0;
  std::uint32_t rounds = 60;
};

// Appends a new character with the next id and answers it. The character's construction takes
// the request's heading into (-pi, pi]; an armed character's magazines are filled from at least
// one magazine's rounds, the rest going to the reserve up to the weapon's limit. An index past
// the registry is its fallback weapon.
ActorId spawn_character(CombatState& combat, NpcSpawnRequest request, std::optional<CharacterWeapon> weapon);

// Puts the character into car clip `clip` at the seat point (standing 1.03 m below it), turned
// to `heading`: its movement, goal and action are cleared. Without that clip in the combat
// state's clips only a warning is logged.
void start_car_clip(CombatState& combat, ActorId character, std::optional<CarId> car, const Vec3& seat_point,
                    float heading, std::uint32_t clip, float ground, std::uint8_t side);

// A police officer: an armed character of weapon 0 with 60 rounds, the goal Stay and the police
// mark, at `position` facing `heading`.
ActorId spawn_police_officer(CombatState& combat, std::string model, const Vec3& position, float heading);

// A cop model for a seat without a crew entry: two draws, a female model one time in ten.
std::string random_cop_model(core::XorShift64Star& rng);

// The character with the id, or null.
ArmedNpc* find_character(CombatState& combat, ActorId id);
const ArmedNpc* find_character(const CombatState& combat, ActorId id);

// Present, with health above 0 and not in the Dead state.
bool character_alive(const ArmedNpc* npc);

}  // namespace brenvik::game
