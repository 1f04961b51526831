#pragma once
// The one place that knows both the decisions' controls and the on-foot controller's: an armed
// character's stick is in its own frame with yaw = pi minus the body heading as forward, the
// controller's is rotated by a view yaw that is itself a body heading.

#include "brenvik/game/combat/state/armed_npc.hpp"
#include "brenvik/game/player/character.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// The controller's controls for the NPC's: the view yaw is the wanted body heading (so an
// aiming body turns to it) and the stick is turned so that the body moves along the NPC's own
// forward and right; run is the sprint button. Fire is not the body's (the combat step shoots).
CharacterControls npc_character_controls(const NpcControls& controls);

// The on-foot controller's step; tests that need no physics hand in a simpler one.
using BodyStep = void (*)(CharacterState&, const CharacterControls&, const FrameCollision&, float);

// Runs the body one step by the controls, the crouch request going in through the body's state,
// and copies the body's position to the NPC's.
void npc_body_step(ArmedNpc& npc, const NpcControls& controls, const FrameCollision& collision, float dt,
                   BodyStep step = &character_step);

}  // namespace brenvik::game
