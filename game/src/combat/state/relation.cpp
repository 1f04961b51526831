/*
 * Works out how NPC a regards NPC b, from the faction relation, whom b targets and whether b is
 * engaged. A result of 2 is the strongest and is what npc_snapshot reads as hostile.
 */
#include "brenvik/game/combat/state/state_rules.hpp"

namespace brenvik::game {
bool npc_engaged(const ArmedNpc& b) {
  if (!b.weapon) return false;
  if (!b.script) {
    if (b.ally_slot == 0) return b.target && b.target_kind == 1;
    return !std::holds_alternative<npc_state::Idle>(b.state);
  }
  return b.att == Attitude::Alerted && b.raised && b.alert_time > 0 && b.alerted_time > b.alert_patience;
}

bool npc_targets(const ArmedNpc& b, const ArmedNpc& a) {
  if (!b.weapon) return false;
  if (!b.script) return b.ally_slot == 0 && b.target && b.target_kind == 1 && b.target_id == a.id;
  return b.target && (b.target_kind == 1 ? b.target_id : 0u) == a.id;
}

std::int8_t relation_between(const CombatState& state, const ArmedNpc& a, const ArmedNpc& b) {
  // Being b's target adds 3, lifting even -1 to 2. Just a sum of exactly 1 goes on to the tests
  // below; lower sums are returned as they are and higher ones capped at 2.
  int e = relation(state, a.faction, b.faction);
  if (npc_targets(b, a)) e += 3;
  if (e != 1) return static_cast<std::int8_t>(e < 2 ? e : 2);
  const bool b_engaged = npc_engaged(b);
  // With the flag and an NPC id set, that NPC counts as hostile even when not engaged.
  if (state.relation_flags[0] && state.relation_npc) {
    if (*state.relation_npc == b.id || b_engaged) return 2;
  } else if (b_engaged) {
    return 2;
  }
  if (a.faction != 0 && a.att == Attitude::Alerted) return 2;
  if (a.script && a.hostile) return 2;
  if (a.faction == 1 && relation(state, b.faction, state.player_faction) == -1 && state.relation_flags[1]) return 2;
  return 1;
}

}  // namespace brenvik::game
