/*
 * Subtracts offset from the points a character carries, as when the frame's origin moves by
 * offset; ground_height is a bare height, so it takes only the y part.
 */
#include "brenvik/game/combat/hitbox/shift_character.hpp"

namespace brenvik::game {
namespace {

void move_by_minus(Vec3& p, const Vec3& offset) {
  p.x -= offset.x;
  p.y -= offset.y;
  p.z -= offset.z;
}

}  // namespace

void shift_character(CharacterState& state, const Vec3& offset) {
  move_by_minus(state.position, offset);
  state.ground_height -= offset.y;
  move_by_minus(state.lean_point, offset);
  move_by_minus(state.wall_point, offset);
  for (auto& contact : state.contact_scratch)
    for (auto& corner : contact.vertices) move_by_minus(corner, offset);
}

}  // namespace brenvik::game
