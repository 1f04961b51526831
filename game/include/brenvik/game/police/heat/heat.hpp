#pragma once
// How wanted a player is: offences raise heat by kind, each kind then held off by its cooldown;
// a witnessed offence at pursuit heat starts a pursuit; heat decays to a floor of its peak,
// escalates while high, and sets the police cars the player deserves, paced through the
// reinforcement pools.

#include <cstdint>
#include <span>

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/suspect.hpp"

namespace brenvik::game {

struct CombatState;
struct ArmedNpc;

using OffenceKind = std::uint8_t;  // 0 to 15; kind k is bit k of `reasons`

struct OffenceRule {
  float heat = 0;
  float cooldown = 0;
};
// The heat each kind adds and the cooldown it starts.
OffenceRule offence_rule(OffenceKind kind);

// True when the offence raised heat. Kinds 0 to 7 are never accepted; a witnessed offence marks
// its reason and, from pursuit heat (before this offence), starts the pursuit even during the
// kind's cooldown.
bool report_offence(PoliceState& police, OffenceKind kind, CombatState& combat);

// Whether the police see the player now: officers on foot within 20 m facing him, another
// player's police, or a unit that sees him. Marks the officers (`noticed`) and units (`alerted`)
// that see him.
bool police_sees(PoliceState& police, std::span<const ArmedNpc> characters);

// One step of the heat record; answers the new pressure (0 to 600). `presence` is 0 (police
// gone: the pursuit ends), 1 (kept) or 2 (unchanged); `zone` 0 to 3.
float heat_step(Heat& heat, float dt, const Suspect& suspect, bool seen, std::uint8_t presence, std::uint8_t zone,
                bool spawn_allowed, std::uint32_t gang_wanted);

// Refills the pool one car per `delay` seconds for every missing car, up to four ready.
void pool_step(ReinforcementPool& pool, float dt, float delay);

}  // namespace brenvik::game
