/*
 * These tests hold one set of NPC controls for a second or two of body steps on a flat floor, then
 * check where the body went and which way it faces. Two angle conventions meet here: control yaw 0
 * looks down -z, while body yaw 0 looks down +z, and one is pi minus the other. A sign slip
 * between them would send NPCs the wrong way, so the expected values are worked out from positions
 * rather than from angles.
 */
#include "brenvik/game/combat/state/body_adapter.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

constexpr float dt = 1.0f / 30.0f;

float flat_distance(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// The decisions' yaw toward a point.
float yaw_toward(const Vec3& from, const Vec3& to) { return std::atan2(to.x - from.x, -(to.z - from.z)); }

// Stands at the origin. The heading becomes the body's yaw, so a test can make the NPC start
// turned away from where it has to go.
ArmedNpc standing_npc(float heading = 0) {
  NpcSpawnRequest r;
  r.heading = heading;
  r.order = npc_order::Passive{};
  return new_armed_npc(1, r);
}

// The controls are not recomputed between steps, so the yaw chosen at the start must hold for the
// whole walk.
void run(ArmedNpc& npc, const NpcControls& c, const FrameCollision& floor, int steps) {
  for (int i = 0; i < steps; ++i) npc_body_step(npc, c, floor, dt);
}

TEST(BodyAdapter, WalkingForwardTowardAPointInEachQuadrantGetsNearer) {
  const auto floor = testkit::sim::flat_floor();
  // One goal per quadrant shows a swapped sign on x or z, which a goal on an axis could hide. For
  // {6, 0, 8} the control yaw is atan2(6, -8), about 2.50, while the body must turn to about 0.64.
  for (const Vec3 goal : {Vec3{6, 0, 8}, Vec3{-6, 0, 8}, Vec3{-6, 0, -8}, Vec3{6, 0, -8}, Vec3{0, 0, 9}}) {
    ArmedNpc npc = standing_npc(1.0f);
    NpcControls c;
    c.yaw = yaw_toward(npc.pos, goal);
    c.move_z = 1;
    run(npc, c, floor, 60);
    const float start = flat_distance({}, goal);
    EXPECT_LT(flat_distance(npc.pos, goal), start - 2.0f) << debug_text(goal);
    // It walked along the line to the goal, not beside it.
    const float along = (npc.pos.x * goal.x + npc.pos.z * goal.z) / start;
    EXPECT_GT(along, 2.0f);
    // Compares the position with its projection on the line to the goal. The 0.3 leaves room for
    // the swing while the body turns from heading 1.
    EXPECT_NEAR(flat_distance(npc.pos, {goal.x * along / start, 0, goal.z * along / start}), 0.0f, 0.3f)
        << debug_text(goal);
    EXPECT_EQ(npc.pos, npc.body.position);
  }
}

TEST(BodyAdapter, SidewaysGoesToTheRightOfTheYaw) {
  const auto floor = testkit::sim::flat_floor();
  // Yaw 0 looks down -z; its right is +x. Yaw pi/2 looks down +x; its right is +z.
  struct Case {
    float yaw, move_x;
    Vec3 side;
  };
  for (const Case& k : {Case{0, 1, {1, 0, 0}}, Case{0, -1, {-1, 0, 0}}, Case{std::numbers::pi_v<float> / 2, 1, {0, 0, 1}}}) {
    ArmedNpc npc = standing_npc();
    NpcControls c;
    c.yaw = k.yaw;
    c.move_x = k.move_x;
    run(npc, c, floor, 45);
    EXPECT_GT(npc.pos.x * k.side.x + npc.pos.z * k.side.z, 1.0f) << k.yaw << " " << k.move_x;
    // The part across the expected side, which must stay near 0. For side {0, 0, 1} this is pos.x,
    // while the check above reads pos.z.
    EXPECT_NEAR(npc.pos.x * k.side.z - npc.pos.z * k.side.x, 0.0f, 0.3f);
  }
}

TEST(BodyAdapter, AnAimingNpcEndsFacingThePoint) {
  const auto floor = testkit::sim::flat_floor();
  // Heading 2.5 already points at the last goal, as atan2(3, -4) is about 2.50, so that case
  // checks that the aim holds; the others need a turn.
  for (const Vec3 goal : {Vec3{5, 0, 5}, Vec3{-5, 0, 2}, Vec3{0, 0, -7}, Vec3{3, 0, -4}}) {
    ArmedNpc npc = standing_npc(2.5f);
    NpcControls c;
    c.yaw = yaw_toward(npc.pos, goal);
    c.aim = 1;
    run(npc, c, floor, 45);
    const float h = npc.body.yaw;
    const Vec3 to{goal.x - npc.pos.x, 0, goal.z - npc.pos.z};
    const float len = std::hypot(to.x, to.z);
    // The body looks along (sin h, cos h), so this is the cosine of the angle to the goal. More
    // than 0.99 means within about 8 degrees.
    EXPECT_GT((std::sin(h) * to.x + std::cos(h) * to.z) / len, 0.99f) << debug_text(goal);
    EXPECT_LT(flat_distance(npc.pos, {}), 0.1f);
  }
}

TEST(BodyAdapter, RunIsSprintAndCrouchGoesThroughTheState) {
  NpcControls c;
  c.run = 1;
  c.aim = 1;
  const CharacterControls k = npc_character_controls(c);
  EXPECT_TRUE(k.sprint);
  EXPECT_TRUE(k.aim);
  EXPECT_FALSE(k.trigger);
  // No stick in, no stick out, whatever the yaw.
  EXPECT_FLOAT_EQ(k.move_x, 0);
  EXPECT_FLOAT_EQ(k.move_z, 0);
  const auto floor = testkit::sim::flat_floor();
  ArmedNpc npc = standing_npc();
  // Crouch is not part of the controls: it is set on the NPC, and a single body step carries it to
  // the body, both going down and standing up.
  npc.crouch = true;
  npc_body_step(npc, NpcControls{}, floor, dt);
  EXPECT_TRUE(npc.body.crouched);
  npc.crouch = false;
  npc_body_step(npc, NpcControls{}, floor, dt);
  EXPECT_FALSE(npc.body.crouched);
}

}  // namespace
}  // namespace brenvik::game
