/*
 * Makes an NPC react to a provocation. Scripted NPCs have their alert raised, while idle plain
 * ones flee or become alerted; those under an Approach or GoTo order keep to it.
 */
#include <variant>

#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"

namespace brenvik::game {

void provoke_npc(ArmedNpc& npc, core::XorShift64Star& rng) {
  if (std::holds_alternative<npc_order::Approach>(npc.order) || std::holds_alternative<npc_order::GoTo>(npc.order))
    return;
  if (npc.script) {
    if (!npc_alive(npc)) return;
    npc.att = Attitude::Alerted;
    // A gain of 0.5 gives 15, which replaces an alert time of 10 but not one of 20.
    const float raised = 30.0f * npc.alert_gain;
    if (raised > npc.alert_time) npc.alert_time = raised;  // a NaN product keeps the old time
    npc.held = false;
    return;
  }
  if (!std::holds_alternative<npc_state::Idle>(npc.state) || !npc_alive(npc)) return;
  if (npc.side == 2) {
    if (npc.engage) return;
    npc.state = npc_state::Flee{4.0f + 4.0f * rng.uniform()};
    return;
  }
  npc.state = npc_state::Alerted{rng.uniform(npc.tuning.alert_min, npc.tuning.alert_max)};
}

}  // namespace brenvik::game
