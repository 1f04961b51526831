/*
 * Lets a noise raise the attitude of scripted, living NPCs within its radius, one step per noise:
 * calm becomes alert, and alert becomes alerted. The place of the noise is stored on reaching the
 * alerted step, not before. The test for being alive is defined here as well and needs both health
 * and a state other than dead.
 */
#include "brenvik/game/combat/state/state_rules.hpp"

#include <cmath>

namespace brenvik::game {

bool npc_alive(const ArmedNpc& npc) {
  return npc.vitals.health > 0 && !std::holds_alternative<npc_state::Dead>(npc.state);
}

namespace {

bool deaf_state(const NpcState& s) {
  return std::holds_alternative<npc_state::Hostage>(s) || std::holds_alternative<npc_state::Surrender>(s) ||
         std::holds_alternative<npc_state::Arrested>(s);
}

void raise_to_alerted(ArmedNpc& npc, const Vec3& position) {
  npc.att = Attitude::Alerted;
  const float raised = 30.0f * npc.alert_gain;
  // The longer time wins, so a low gain cannot cut an alert short.
  if (raised > npc.alert_time) npc.alert_time = raised;  // a NaN product leaves the time
  npc.heard_at = position;
}

}  // namespace

void hear_noise(std::span<ArmedNpc> npcs, const Vec3& position, float loudness, std::uint32_t excluded) {
  // Loudness scales the squared radius: 1 reaches 30 units, and 0.64 gives 576, which is 24 units.
  const float radius2 = 900.0f * loudness;
  for (ArmedNpc& npc : npcs) {
    if (!npc.script || npc.id == excluded || !npc_alive(npc)) continue;
    const float dx = npc.pos.x - position.x, dy = npc.pos.y - position.y, dz = npc.pos.z - position.z;
    if (!(dx * dx + dy * dy + dz * dz <= radius2)) continue;
    // Unarmed NPCs react just when they belong to faction 1.
    if (!npc.weapon && npc.faction != 1) continue;
    if (deaf_state(npc.state)) continue;
    switch (npc.att) {
      case Attitude::Calm:
        npc.att = Attitude::Alert;
        break;
      case Attitude::Alert:
        raise_to_alerted(npc, position);
        break;
      case Attitude::Alerted:
        // An alert is refreshed once its time has dropped below 30.
        if (!(npc.alert_time >= 30.0f)) raise_to_alerted(npc, position);
        break;
    }
  }
}

}  // namespace brenvik::game
