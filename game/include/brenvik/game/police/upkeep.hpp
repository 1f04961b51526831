#pragma once
// Every police unit refreshed from its car once a tick, before the pursuit: its pose, time in
// and out of the player's view, whether it is stuck, wrecked, sees and perceives the player;
// units whose car left the traffic are dropped.

#include <cstdint>
#include <optional>

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/suspect.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// `dt` is the police step's clamped step; `target_section` the player's section of this tick
// (the line-of-sight filter).
void unit_upkeep(PoliceState& police, float dt, const traffic::TrafficState& traffic,
                 const std::optional<PoliceCamera>& camera, const FrameCollision& collision, const Suspect& suspect,
                 std::optional<std::uint32_t> target_section);

}  // namespace brenvik::game
