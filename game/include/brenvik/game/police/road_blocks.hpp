#pragma once
// Road blocks against a wanted player: a site that comes into the player's view may be
// activated (by chance rising with the heat, or always when the traffic's forced table lists it),
// is raised within 150 m (its cars placed, with officers at its posts when heavy), announced on
// the radio once within 40 m (announcements at least 60 s apart), and taken down beyond 300 m.

#include <optional>

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/suspect.hpp"

namespace brenvik::game {

struct CombatState;

// `dt` is the police step's clamped step; the player stands at `player_pos`.
void road_blocks_step(PoliceState& police, float dt, traffic::TrafficState& traffic, CombatState& combat,
                      const std::optional<PoliceCamera>& camera);

}  // namespace brenvik::game
