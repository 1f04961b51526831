#pragma once
// A stopped police car letting its crew out (its seated officers, or the crew it carries only as
// entries, become officers on foot beside its doors), and the rule of a unit whose crew is out:
// the crew walks back, is put back at once out of sight, or the car is dismissed once its crew
// is gone.

#include <cstddef>
#include <optional>

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/suspect.hpp"

namespace brenvik::game {

struct CombatState;

// The crew of the unit at `index` gets out; its tactic becomes CrewOut without a new order.
void crew_exit(PoliceState& police, std::size_t index, traffic::TrafficState& traffic, CombatState& combat,
               const Suspect& suspect);

struct CrewOutDecision {
  std::optional<PoliceTactic> tactic;
  bool dismissed = false;
};

// `dist` is the unit's horizontal distance to the player.
CrewOutDecision crew_out_rule(PoliceState& police, std::size_t index, const tactic::CrewOut& crew_out,
                              CombatState& combat, const Suspect& suspect, float dist,
                              const std::optional<PoliceCamera>& camera);

}  // namespace brenvik::game
