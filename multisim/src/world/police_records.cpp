/*
 * Carries a player's police record into another frame or another bubble's record map, and takes a
 * record down together with its units. Arrival goes through the disbanding step when the player
 * already has a record there.
 */
#include "police_records.hpp"

#include <variant>

#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"

namespace brenvik::multisim {
namespace {

// Height is left alone: only x and z are shifted.
void shift_ground(Vec3& position, const Vec3& offset) {
  position.x -= offset.x;
  position.z -= offset.z;
}

}  // namespace

void shift_police_record(PlayerPolice& record, const Vec3& offset) {
  game::police_rebase(record.state, offset);
  game::rebase_combat(record.combat, offset);
  for (PlayerReport& report : record.reports) {
    if (auto* shot = std::get_if<player_report::Shot>(&report)) shift_ground(shot->origin, offset);
    else shift_ground(std::get<player_report::Offence>(report).place, offset);
  }
  for (NpcHit& hit : record.npc_hits) shift_ground(hit.from, offset);
}

void disband_police_record(PlayerPolice& record, sim::TrafficSim* traffic) {
  if (traffic) {
    game::police_disband(record.state, traffic->traffic, record.combat);
    return;
  }
  // An empty traffic state stands in, so the same disbanding path runs and still clears the combat
  // side.
  game::traffic::TrafficState none;  // the record's units have no car anywhere
  game::police_disband(record.state, none, record.combat);
}

void arrive_police_record(PoliceRecords& records, std::uint32_t player, PlayerPolice record,
                          sim::TrafficSim* traffic) {
  // When the player already has a record, try_emplace leaves its argument unmoved, so the incoming
  // record is still whole for the assignment below.
  const auto [at, inserted] = records.try_emplace(player, std::move(record));
  if (inserted) return;
  disband_police_record(at->second, traffic);
  at->second = std::move(record);
}

}  // namespace brenvik::multisim
