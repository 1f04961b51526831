#pragma once
// Officers in the seats of police cars: a unit's crew made real as characters in their seats
// when the player comes within 70 m, dissolved back into crew entries beyond 85 m, officers who
// climbed back in seated the same way, each posed in its seat every tick with a seated clip, and
// a death in the seat counted against the unit.

#include "brenvik/game/police/police_state.hpp"

namespace brenvik::game {

struct CombatState;

// `dt` is the police step's clamped step; the player stands at `player_pos`.
void seated_officers_step(PoliceState& police, float dt, traffic::TrafficState& traffic, CombatState& combat);

// The clip and its time for an officer in a seat (driver 2005 looping, passenger 2006, dead
// 752 and 751 held at their end), from the combat state's clip table.
struct SeatClip {
  std::uint32_t clip = 0;
  float time = 0;
  bool operator==(const SeatClip&) const = default;
};
SeatClip seat_clip(const SeatedOfficer& officer, const CombatState& combat);

}  // namespace brenvik::game
