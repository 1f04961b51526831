#pragma once
// What every police car of a player does, once a tick: each unit's tactic is moved on by where
// the unit is relative to the player, how fast both move, what it sees and how much room there
// is beside the player, and turned into a driving command for its car. Units spot the player and
// join the chase, chase, draw alongside, cut in, box the player in, block the road, turn round,
// drop back, follow the trail out of sight, stop and let their crew out, take their crew back,
// and are dismissed when they have lost the player.

#include <cstddef>
#include <optional>
#include <vector>

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/suspect.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

struct CombatState;

// `dt` is the police step's clamped step; `combat` the player's own police combat state.
void pursuit_step(PoliceState& police, float dt, traffic::TrafficState& traffic, CombatState& combat,
                  const FrameCollision& collision, const Suspect& suspect, const std::optional<PoliceCamera>& camera);

// Changes one unit's tactic: a tactic of the same variant only takes the new values; otherwise
// the unit's car gets the driving order of the new tactic (the chasing ones pursue the position
// of the unit's own player), and a car leaving Trail is slowed to the player's pace. An index
// past the list is a programming error and stops the process.
void set_unit_tactic(std::vector<PoliceUnit>& units, std::size_t index, const PoliceTactic& next,
                     traffic::TrafficState& traffic, const Suspect& suspect);

// UTurn for 2 s, steering towards the player's side of the unit.
PoliceTactic uturn_towards(const PoliceUnit& unit, const Suspect& suspect);

// The dismissal test of a unit at `dist` m from the player: beyond 250 m, or outside the camera's
// cone (cosine 0.5) and beyond `radius`.
bool unit_dismissed(const PoliceUnit& unit, float dist, float radius, const std::optional<PoliceCamera>& camera);

}  // namespace brenvik::game
