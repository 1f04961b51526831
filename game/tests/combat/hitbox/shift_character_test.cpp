/*
 * Checks that moving the world origin subtracts the offset from the positions a character stores,
 * including the wall contacts kept in its scratch list. Normals, velocity and yaw do not depend on
 * the origin and must stay as they are.
 */
#include "brenvik/game/combat/hitbox/shift_character.hpp"

#include <gtest/gtest.h>

namespace brenvik::game {
namespace {

TEST(ShiftCharacter, EveryStoredWorldPositionMovesByMinusTheOffset) {
  CharacterState s;
  s.position = {10, 2, -5};
  s.ground_height = 1.5f;
  s.lean_point = {11, 2, -5};
  s.wall_point = {12, 1, -4};
  WallContact wall;
  wall.vertices = {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 3, 1}};
  wall.normal = {0, 0, 1};
  s.contact_scratch = {wall, wall};
  s.velocity = {1, 0, 2};
  s.yaw = 0.5f;

  shift_character(s, {100, 1, -200});
  EXPECT_EQ(s.position, (Vec3{-90, 1, 195}));
  // A height has just the y part of the offset to lose: 1.5 - 1 = 0.5.
  EXPECT_FLOAT_EQ(s.ground_height, 0.5f);
  EXPECT_EQ(s.lean_point, (Vec3{-89, 1, 195}));
  EXPECT_EQ(s.wall_point, (Vec3{-88, 0, 196}));
  for (const auto& c : s.contact_scratch) {
    EXPECT_EQ(c.vertices[0], (Vec3{-100, -1, 200}));
    EXPECT_EQ(c.vertices[2], (Vec3{-100, 2, 201}));
    EXPECT_EQ(c.normal, (Vec3{0, 0, 1}));  // directions stay
  }
  EXPECT_EQ(s.velocity, (Vec3{1, 0, 2}));
  EXPECT_FLOAT_EQ(s.yaw, 0.5f);
}

}  // namespace
}  // namespace brenvik::game
