#pragma once
// The allies' share of a combat step: the hostile each ally targets, the player in its line of
// fire, and its step with the moves its owner gave it.

#include <cstddef>
#include <optional>

#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// The view of the nearest hostile the ally sees (its target then is that NPC), or none (the
// ally then targets nothing).
std::optional<TargetView> ally_target(CombatState& state, std::size_t index, const FrameCollision& collision);

// True when the player, 1.2 m above the feet, stands within 0.5 m of the line from the ally's
// eye (1.4 m up) to the target point, more than 0.3 m from either end.
bool player_in_line(const CombatState& state, std::size_t index, const Vec3& target);

// Runs the ally's step (its `friend_in_line` set by the caller) with its owner's moves.
void ally_decide(CombatState& state, std::size_t index, const std::optional<TargetView>& view,
                 const FrameCollision& collision, float dt, NpcControls& out);

}  // namespace brenvik::game
