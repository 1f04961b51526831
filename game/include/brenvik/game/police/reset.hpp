#pragma once
// A player's police calmed after an arrest: the heat, the pursuit and the arrest end and the
// officers calm down, while the units, officers and road blocks stay in the world and the chasing
// units are told to leave.

#include "brenvik/game/police/police_state.hpp"

namespace brenvik::game {

struct CombatState;

void police_reset(PoliceState& police, traffic::TrafficState& traffic, CombatState& combat);

}  // namespace brenvik::game
