#pragma once
// The frame of combat: one step of a combat state ages its clocks and pickups, lets each armed
// NPC perceive and decide, moves it, lands its blows and shots and reports what happened as
// combat events. The owner writes the player view before the step and moves the events out
// after it.

#include <cstdint>
#include <optional>

#include "brenvik/game/combat/state/body_adapter.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// The step's time: dt when finite, else 0, clamped to 0..0.25 s.
float combat_dt(float dt);

// What every NPC's decision sees of the player this step (no NPC fires at it while a focus NPC
// is set).
TargetView player_target_view(const CombatState& state);

// Banks dt into the state's substep (at most 1/15 s) and, once 1/30 s is banked, spends it on
// the alive scripted NPC with the smallest look turn (ties to the smaller id): its id, or none.
std::optional<std::uint32_t> perception_turn(CombatState& state, float dt);

// True when another alive NPC of the shooter's side (not a hostage) stands within 0.5 m of the
// line from the shooter's eye (1.4 m up) to the target point, more than 0.3 m from either end.
bool friend_in_line(const CombatState& state, std::size_t shooter, const Vec3& target);

// One step of the combat state by dt seconds (see combat_dt); `body_step` moves the bodies.
void combat_step(CombatState& state, const FrameCollision& collision, float dt, BodyStep body_step = &character_step);

}  // namespace brenvik::game
