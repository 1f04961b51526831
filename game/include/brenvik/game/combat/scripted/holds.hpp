#pragma once
// Hold conditions of script steps: whether a scripted NPC keeps holding at a step of its route,
// and the squad test that behaviours share.

#include <cstdint>

#include "brenvik/game/combat/scripted/context.hpp"
#include "brenvik/game/combat/state/armed_npc.hpp"

namespace brenvik::game {

// The variants HoldWhilePlayerFar .. HoldWhileClear.
bool is_hold_condition(const ScriptStep& step);

// The number of Cover steps of the route at or before its cursor.
std::uint64_t route_progress(const Route& route);

// True while the NPC keeps holding at a hold-condition step placed at `at`; false for every
// other step.
bool step_holds(const ArmedNpc& npc, const Route& route, const ScriptStep& step, float at,
                std::uint32_t player_health_pct, const ScriptContext& context);

// The squad test: a mate of the same squad still walking, going the other way with a higher
// rank, or behind in the direction of travel makes the NPC hold.
bool squad_holds(const ArmedNpc& npc, const Route& route, std::span<const ScriptMate> mates);

}  // namespace brenvik::game
