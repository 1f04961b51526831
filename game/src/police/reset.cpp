/*
 * Puts the police back to a state without arrest, pursuit or search: the record, flags, timers and
 * queued radio clips are cleared, chasing units are sent away and officers on foot go idle.
 */
#include "brenvik/game/police/reset.hpp"

#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/police/pursuit/pursuit.hpp"

namespace brenvik::game {

void police_reset(PoliceState& police, traffic::TrafficState& traffic, CombatState& combat) {
  reset_heat_record(police);
  police.arrest.reset();
  police.busted_raised = false;
  police.pursuit_reported = false;
  police.met_in_pursuit = false;
  police.unobserved_time = 0;
  police.search_time = 0;
  police.radio_queue.clear();
  combat.player.flags[player_arrested_flag] = 0;

  // The units leave as a unit would leave a player standing where this one stood.
  Suspect blank;
  // With no health and no heading, this suspect gives the Leave tactic only a position to work
  // from.
  blank.health = 0;
  blank.heading = {};
  blank.position = police.player_pos;
  for (std::size_t i = 0; i < police.units.size(); ++i) {
    police.units[i].alerted = false;
    // Units with a tactic that is not a chasing one keep it; they only lose their alert.
    if (is_chasing(police.units[i].tactic)) set_unit_tactic(police.units, i, tactic::Leave{}, traffic, blank);
  }
  for (OfficerOnFoot& officer : police.officers) {
    officer.mode = officer_mode::idle;
    officer.alert = 1;
    officer.alert_time = 0;
    officer.noticed = false;
  }
}

}  // namespace brenvik::game
