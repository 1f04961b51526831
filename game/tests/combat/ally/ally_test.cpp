/*
 * Checks how an armed ally picks a target, sees it, side-steps and shoots. Targets come from
 * nearest_visible_hostile, which gives an index into the npc list, and view_of_npc turns an npc
 * into the TargetView that ally_step takes. ally_step is called with 0.1 s at a time and keeps its
 * progress in the ally itself, so a side-step or hit reaction unfolds over several calls. The
 * random generator has a fixed seed, which makes the runs repeatable. Walls, holes and blocked
 * rays come from fake collision worlds.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "brenvik/game/combat/ally/ally.hpp"
#include "brenvik/game/combat/hitbox/capsules.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

using testkit::sim::FakeFrameCollision;
using testkit::sim::FakeKind;
using testkit::sim::FakeTriangle;

constexpr float pi = 3.14159265f;
const auto floor0 = testkit::sim::flat_floor();

ArmedNpc npc_at(std::uint32_t id, Vec3 at, float heading = 0, bool armed = true) {
  NpcSpawnRequest r;
  r.position = at;
  r.heading = heading;
  if (armed) r.weapon = WeaponState{.rounds = 30, .reserve = 30, .weapon = weapon::smg};
  ArmedNpc n = new_armed_npc(id, r);
  n.body.yaw = heading;
  return n;
}

// A floor with a wall from `from` to `to`.
FakeFrameCollision walled(Vec3 from, Vec3 to) {
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  testkit::sim::add_wall(t, from, to, 5);
  return FakeFrameCollision(std::move(t));
}

// Counts the rays it is asked for and hits with every one.
class AllBlocked : public FakeFrameCollision {
 public:
  AllBlocked() : FakeFrameCollision(testkit::sim::flat_floor().triangles()) {}
  FrameHit frame_raycast(const Vec3&, const Vec3&, float length) const override {
    ++rays;
    FrameHit h;
    // Half the ray's length is always short of the target, so each ray that is cast reads as
    // blocked.
    h.distance = length * 0.5f;
    h.hit_kind = 3;
    return h;
  }
  // Mutable because frame_raycast is const but has to count its calls.
  mutable int rays = 0;
};

TEST(NearestVisibleHostile, TheNearestSeenFightingHostile) {
  std::vector<ArmedNpc> npcs = {npc_at(1, {0, 0, 0})};  // the ally, facing +z
  npcs[0].side = 2;
  npcs.push_back(npc_at(2, {0, 0, 5}));   // nearest, behind a wall
  npcs.push_back(npc_at(3, {3, 0, 6}));   // next, seen
  npcs.push_back(npc_at(4, {0, 0, 2}));   // a friend
  npcs[3].side = 2;
  npcs.push_back(npc_at(5, {1, 0, 2}));   // surrendering
  npcs[4].state = npc_state::Surrender{};
  npcs.push_back(npc_at(6, {-1, 0, 2}));  // frozen
  npcs[5].frozen = true;
  npcs.push_back(npc_at(7, {1, 0, -1}));  // dead
  npcs[6].vitals.health = 0;
  npcs.push_back(npc_at(8, {0, 0, -40}));  // beyond its sight range
  // The wall spans x -1 to 1 at z 4. It hides the hostile straight ahead at z 5, while the line to
  // the one at (3, 6) crosses z 4 at x 2 and passes beside it.
  const auto wall = walled({-1, 0, 4}, {1, 0, 4});
  // The result is an index, so 2 means the npc with id 3. The friend, the surrendering, the frozen
  // and the dead npc all stand nearer but do not count.
  EXPECT_EQ(nearest_visible_hostile(npcs, 0, wall), std::optional<std::size_t>(2));
  EXPECT_EQ(nearest_visible_hostile(npcs, 0, floor0), std::optional<std::size_t>(1));
  npcs.resize(2);
  npcs[1].state = npc_state::Flee{};
  EXPECT_EQ(nearest_visible_hostile(npcs, 0, floor0), std::nullopt);
}

TEST(NearestVisibleHostile, AHostileAtTheEyeIsSeenWithoutARay) {
  std::vector<ArmedNpc> npcs = {npc_at(1, {0, 0, 0}), npc_at(2, {5, 0, 5})};
  npcs[0].side = 2;
  // The hostile's head capsule centred 0.0005 m from the ally's eye.
  npcs[1].capsules.capsules[0].a = {0.0005f, 1.6f, 0};
  npcs[1].capsules.capsules[0].b = {0.0005f, 1.6f, 0};
  const AllBlocked blocked;
  // At half a millimetre the hostile counts as seen with no ray cast, even in a world where each
  // ray is blocked. At 0.5 m the ray is needed again and fails.
  EXPECT_EQ(nearest_visible_hostile(npcs, 0, blocked), std::optional<std::size_t>(1));
  EXPECT_EQ(blocked.rays, 0);
  npcs[1].capsules.capsules[0].a.x = npcs[1].capsules.capsules[0].b.x = 0.5f;
  EXPECT_EQ(nearest_visible_hostile(npcs, 0, blocked), std::nullopt);
  EXPECT_EQ(blocked.rays, 1);
}

TEST(ViewOfNpc, PostureFromCrouchCoverSpeedAndAction) {
  ArmedNpc n = npc_at(2, {1, 0, 2}, 0.5f);
  TargetView v = view_of_npc(n);
  EXPECT_EQ(v.position, (Vec3{1, 0, 2}));
  EXPECT_EQ(v.heading, 0.5f);
  EXPECT_TRUE(v.present);
  EXPECT_FALSE(v.no_fire);
  EXPECT_FALSE(v.facing_known);
  EXPECT_EQ(v.posture, 0);
  // This speed stays set for the rest of the test, so an npc that counts as upright gives 2 from
  // here on, not the 0 of one standing still.
  n.body.velocity = {3, 0, 0};
  EXPECT_EQ(view_of_npc(n).posture, 2);
  n.crouch = true;
  // Crouching goes before speed: the npc still moves at 3 m/s.
  EXPECT_EQ(view_of_npc(n).posture, 1);
  n.stance = 5;
  n.stance_blend = 0.6f;
  EXPECT_EQ(view_of_npc(n).posture, 2) << "aiming from the crouch counts as standing";
  n.action = ScriptAction{.mode = 1};
  EXPECT_EQ(view_of_npc(n).posture, 2);
  n.dodge = 2;
  EXPECT_EQ(view_of_npc(n).posture, 3);
  n.action->mode = 2;
  // The dodge is still set, so action mode 2 takes precedence over it.
  EXPECT_EQ(view_of_npc(n).posture, 1);
  n.vitals.health = 0;
  v = view_of_npc(n);
  EXPECT_FALSE(v.present);
  EXPECT_FALSE(v.vulnerable);
}

TEST(AllySidestep, StepsToSideTwoWhenFreeElseSixAndBackOnceTheTargetIsGone) {
  // Facing +z (heading 0): side 2 lies at -x, side 6 at +x.
  for (bool side_two_walled : {false, true}) {
    ArmedNpc ally = npc_at(1, {0, 0, 0});
    ally.friend_in_line = true;
    // The wall at x -0.6 stands within the 0.88 m a side-step covers, so side 2 is blocked and
    // side 6 has to be taken.
    const auto collision = side_two_walled ? walled({-0.6f, 0, 2}, {-0.6f, 0, -2}) : testkit::sim::flat_floor();
    const std::optional<TargetView> view = view_of_npc(npc_at(2, {0, 0, 10}));
    core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
    NpcControls out;
    // The first call only starts the step. The ten that follow add up to one second, enough to
    // finish it and clear the action.
    ally_step(out, ally, view, {}, 0, false, collision, rng, 0.1f);
    const std::uint8_t side = side_two_walled ? 6 : 2;
    EXPECT_EQ(ally.dodge, 1);
    EXPECT_EQ(ally.dodge_kind, side);
    ASSERT_TRUE(ally.action);
    EXPECT_EQ(ally.action->mode, 1);
    EXPECT_EQ(ally.action->code, 4);
    EXPECT_EQ(ally.action->parameter, 4) << "the smg's side-step variant";
    for (int i = 0; i < 10; ++i) ally_step(out, ally, view, {}, 0, false, collision, rng, 0.1f);
    EXPECT_FALSE(ally.action);
    EXPECT_NEAR(ally.pos.x, side == 2 ? -0.88f : 0.88f, 0.02f);
    // The target gone: it steps back, to the other side.
    ally_step(out, ally, std::nullopt, {}, 0, false, collision, rng, 0.1f);
    // Dodge 1 is the step out and 2 the step back, which uses the opposite side and ends near x 0
    // with dodge 0 again.
    EXPECT_EQ(ally.dodge, 2);
    EXPECT_EQ(ally.dodge_kind, side == 2 ? 6 : 2);
    for (int i = 0; i < 10; ++i) ally_step(out, ally, std::nullopt, {}, 0, false, collision, rng, 0.1f);
    EXPECT_EQ(ally.dodge, 0);
    EXPECT_NEAR(ally.pos.x, 0, 0.05f);
  }
}

TEST(AllySidestep, NoSideFreeNoStep) {
  ArmedNpc ally = npc_at(1, {0, 0, 0});
  ally.friend_in_line = true;
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  testkit::sim::add_wall(t, {-0.6f, 0, 2}, {-0.6f, 0, -2}, 5);
  testkit::sim::add_wall(t, {0.6f, 0, -2}, {0.6f, 0, 2}, 5);
  const FakeFrameCollision boxed(std::move(t));
  ally_sidestep(ally, true, true, boxed);
  EXPECT_EQ(ally.dodge, 0);
  EXPECT_FALSE(ally.action);
  // The hole reaches 3 m to both sides of the ally, so neither side has floor to step on. The
  // refused attempts leave dodge at 0, which lets the same ally be used for each case.
  const auto holes = testkit::sim::floor_with_holes({{{-3, 0, -1}, {3, 0, 1}}});
  ally_sidestep(ally, true, true, holes);
  EXPECT_EQ(ally.dodge, 0) << "no ground beside it";
  // The open floor leaves both sides free, so only the third argument, false for an ally on the
  // move, prevents the step.
  ally_sidestep(ally, true, false, floor0);
  EXPECT_EQ(ally.dodge, 0) << "a moving ally does not step aside";
}

TEST(AllyStep, AimsAndFiresAtItsTargetWhileStanding) {
  ArmedNpc ally = npc_at(1, {0, 0, 0});
  const std::optional<TargetView> view = view_of_npc(npc_at(2, {0, 0, 10}, pi));
  core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
  NpcControls out;
  int shots = 0;
  for (int i = 0; i < 20; ++i) {
    ally_step(out, ally, view, {}, 0, false, floor0, rng, 0.1f);
    EXPECT_EQ(out.aim, 1);
    // The yaw in the controls is measured differently from body.yaw: facing +z is pi here and 0
    // there, and one is pi minus the other.
    EXPECT_NEAR(out.yaw, pi, 1e-4f) << "facing +z";
    if (out.fire) {
      ++shots;
      EXPECT_EQ(out.fire_at, view->aim_point);
    }
  }
  EXPECT_GT(shots, 0);
  EXPECT_EQ(ally.facing, out.yaw);
  ASSERT_TRUE(ally.last_seen);
  EXPECT_EQ(*ally.last_seen, view->position);
}

TEST(AllyStep, AMovingAllyKeepsFacingItsMoveUnlessItFiresOnTheMove) {
  for (bool fires_moving : {false, true}) {
    ArmedNpc ally = npc_at(1, {0, 0, 0});
    ally.fires_moving = fires_moving;
    // The target lies along +x and the move goes along +z, so the yaw shows which of the two the
    // ally faces.
    const std::optional<TargetView> view = view_of_npc(npc_at(2, {10, 0, 0}));
    core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
    NpcControls out;
    int shots = 0;
    for (int i = 0; i < 20; ++i) {
      ally_step(out, ally, view, {0, 0, 1}, 0.5f, true, floor0, rng, 0.1f);
      shots += out.fire != 0;
      // Nothing else turns the body in this test. Left at yaw 0, it would stay a quarter turn away
      // from the target.
      ally.body.yaw = pi - out.yaw;  // the body turns as asked
    }
    if (!fires_moving) {
      EXPECT_NEAR(out.yaw, pi, 1e-4f) << "facing its move along +z";
      EXPECT_EQ(out.aim, 0);
      EXPECT_NEAR(out.move_z, 0.5f, 1e-5f);
      EXPECT_EQ(out.run, 1);
    } else {
      EXPECT_NEAR(out.yaw, pi / 2, 1e-4f) << "facing the target at +x";
      EXPECT_EQ(out.run, 0) << "no running while aiming";
      EXPECT_GT(shots, 0);
    }
  }
}

TEST(AllyStep, HitReactionsRunOutAndCancelTheSideStep) {
  ArmedNpc ally = npc_at(1, {0, 0, 0});
  ally.state = npc_state::HitReact{0.25f};
  ally.dodge = 1;
  ally.action = ScriptAction{.mode = 1};
  core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
  NpcControls out;
  ally_step(out, ally, std::nullopt, {}, 0, false, floor0, rng, 0.1f);
  ASSERT_TRUE(std::holds_alternative<npc_state::HitReact>(ally.state));
  // The timer loses 0.1 s per call: 0.25, 0.15, 0.05, and the third call runs it out and returns
  // the ally to Idle. The side-step is dropped on the first call already.
  EXPECT_NEAR(std::get<npc_state::HitReact>(ally.state).timer, 0.15f, 1e-6f);
  EXPECT_EQ(ally.dodge, 0);
  EXPECT_FALSE(ally.action);
  ally_step(out, ally, std::nullopt, {}, 0, false, floor0, rng, 0.1f);
  ally_step(out, ally, std::nullopt, {}, 0, false, floor0, rng, 0.1f);
  EXPECT_TRUE(std::holds_alternative<npc_state::Idle>(ally.state));
}

}  // namespace
}  // namespace brenvik::game
