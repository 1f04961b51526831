#pragma once
// Moving an on-foot character with the simulation frame: when the frame origin moves by an offset,
// every world position the character keeps moves by minus that offset.

#include "brenvik/game/player/character.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

// The position, the ground height (by the offset's y), the stored lean and wall points and the
// corners of every contact triangle move by minus the offset.
void shift_character(CharacterState& state, const Vec3& offset);

}  // namespace brenvik::game
