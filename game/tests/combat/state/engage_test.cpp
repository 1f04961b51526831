/*
 * Checks how an armed NPC engages a target: how it turns and steers, when a shot goes out and how
 * wide it spreads, whether it takes cover, and how it closes in. Apart from the steering test, the
 * cases start from shooter() and target(), which together allow a shot, and then change what is
 * being tested. Commands come out in NpcControls, while timers, the burst count and the path stay
 * on the ArmedNpc, so the tests look at both. Randomness comes from a seeded generator passed in
 * by the caller. Two angle conventions meet here: control yaw 0 looks along -z, but body yaw and
 * heading 0 face +z, so an NPC with body yaw 0 that faces the target gets control yaw pi.
 */
#include <cmath>
#include <functional>
#include <numbers>

#include <gtest/gtest.h>

#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
// Directly above the origin where shooter() stands, so a target on the +z axis gives a yaw of pi.
const Vec3 eye{0, 1.6f, 0};

TEST(SteerLocal, TurnsTheDirectionIntoTheBodysStick) {
  struct Case {
    Vec3 direction;
    float yaw, speed, x, z;
  };
  // The direction's length does not matter, only its horizontal heading. {2, 5, 0} loses its
  // height and becomes the unit vector +x, which is straight ahead at yaw pi/2, so speed 0.5 gives
  // the stick (0, 0.5).
  const Case cases[] = {
      {{0, 0, -3}, 0, 1, 0, 1},          // ahead along yaw 0
      {{2, 5, 0}, pi / 2, 0.5f, 0, 0.5f},  // ahead along yaw pi/2; height ignored
      {{1, 0, 0}, 0, 1, 1, 0},           // to the right of yaw 0
      {{-1, 0, 0}, 0, 2, -1, 0},         // to the left, speed capped at 1
      {{0, 0, 1}, 0, 1, 0, -1},          // behind
      {{0, 0, -1}, 0, -1, 0, 0},         // a negative speed stands
      {{0, 4, 0}, 0, 1, 0, 0},           // no horizontal part
  };
  for (const Case& c : cases) {
    const auto [x, z] = steer_local(c.direction, c.yaw, c.speed);
    EXPECT_NEAR(x, c.x, 1e-6f) << debug_text(c.direction);
    EXPECT_NEAR(z, c.z, 1e-6f) << debug_text(c.direction);
  }
}

// A raised pistol at the origin facing +z, toward a target 10 m away, ready to fire.
ArmedNpc shooter() {
  NpcSpawnRequest r;
  r.order = npc_order::Default{};
  r.weapon = WeaponState{.rounds = 10, .reserve = 0, .weapon = weapon::pistol};
  ArmedNpc npc = new_armed_npc(1, r);
  npc.raised = true;
  npc.body.yaw = 0;
  // Long enough in sight that the spread gets no extra term for a newly seen target.
  npc.seen_time = 5.0f;
  // With two shots left, one call neither draws a new burst nor ends this one, so no pause
  // follows.
  npc.burst_left = 2;
  return npc;
}

TargetView target() {
  TargetView v;
  v.position = {0, 0, 10};
  v.sight_point = {0, 1.7f, 10};
  // Lower than the sight point, so a check of fire_at can tell which of the two the shot is sent
  // to.
  v.aim_point = {0, 1.2f, 10};
  v.present = v.vulnerable = true;
  return v;
}

TEST(AimAndFire, FiresWhenEveryConditionHoldsAndNotOtherwise) {
  using Change = std::function<void(ArmedNpc&, TargetView&, bool&)>;
  // Each entry breaks one firing condition and leaves the rest intact. The last turns the body
  // just past 45 degrees from the target.
  const Change blockers[] = {
      [](ArmedNpc&, TargetView&, bool& allowed) { allowed = false; },
      [](ArmedNpc&, TargetView& v, bool&) { v.no_fire = true; },
      [](ArmedNpc&, TargetView& v, bool&) { v.present = false; },
      [](ArmedNpc&, TargetView& v, bool&) { v.vulnerable = false; },
      [](ArmedNpc& n, TargetView&, bool&) { n.fire_timer = 1.0f; },
      [](ArmedNpc& n, TargetView&, bool&) { n.alert_patience = 1.0f; },
      [](ArmedNpc& n, TargetView&, bool&) { n.pause = 0.1f; },
      [](ArmedNpc& n, TargetView&, bool&) { n.friend_in_line = true; },
      [](ArmedNpc& n, TargetView&, bool&) { n.can_act = false; },
      [](ArmedNpc& n, TargetView&, bool&) { n.hold_fire = true; },
      [](ArmedNpc& n, TargetView&, bool&) { n.body.yaw = pi / 4 + 0.01f; },
  };
  // The bound is inclusive on purpose: the extra last pass applies no blocker and is the one case
  // that must fire.
  for (std::size_t i = 0; i <= std::size(blockers); ++i) {
    ArmedNpc npc = shooter();
    TargetView view = target();
    bool allowed = true;
    if (i < std::size(blockers)) blockers[i](npc, view, allowed);
    core::XorShift64Star rng = core::XorShift64Star::seeded(7);
    NpcControls out;
    aim_and_fire(npc, view, allowed, eye, rng, 0.6f, out);
    // Yaw and aim are expected in the blocked cases too, because a withheld shot must not stop the
    // NPC tracking its target.
    EXPECT_NEAR(out.yaw, pi, 1e-6f);  // atan2(0, -10)
    EXPECT_EQ(out.aim, 1);
    const bool fires = i == std::size(blockers);
    EXPECT_EQ(out.fire, fires ? 1u : 0u) << i;
    EXPECT_EQ(npc.burst_left, fires ? 1u : 2u) << i;
    if (fires) {
      EXPECT_EQ(out.fire_at, view.aim_point);
      // The shot restarts the timer, and a running timer blocks firing, which sets the weapon's
      // rate of fire.
      EXPECT_EQ(npc.fire_timer, weapon_def(weapon::pistol).fire_interval);
    }
  }
}

TEST(AimAndFire, ABurstIsDrawnFromTheWeaponsRangeAndEndsWithAPause) {
  ArmedNpc npc = shooter();
  npc.burst_left = 0;
  core::XorShift64Star rng = core::XorShift64Star::seeded(11);
  // Copied before the call so the test can repeat the draw. The burst length must be the first
  // number taken from the generator, or the prediction fails.
  core::XorShift64Star expected = rng;
  const Burst b = weapon_def(weapon::pistol).burst;
  // The lower bound is at least 1 and the upper at least the lower, so the modulus below is never
  // zero. A range of 2 to 4 would give 2 + r % 3.
  const std::uint32_t lo = std::max<std::uint32_t>(b.fewest, 1), hi = std::max<std::uint32_t>(lo, b.most);
  const std::uint32_t burst = lo + static_cast<std::uint32_t>(expected.next() % (hi - lo + 1));
  NpcControls out;
  aim_and_fire(npc, target(), true, eye, rng, 0.6f, out);
  EXPECT_EQ(out.fire, 1u);
  EXPECT_EQ(npc.burst_left, burst - 1);

  struct Case {
    bool evasive, no_pause;
    Vec3 velocity;
    float pause;
  };
  // The last shot of a burst brings a 2 s pause, unless no_pause is set or an evasive target is
  // moving fast enough: 0.3 skips the pause, 0.2 does not.
  const Case cases[] = {{false, false, {}, 2.0f}, {true, false, {0.3f, 0, 0}, 0}, {true, false, {0.2f, 0, 0}, 2.0f},
                        {false, true, {}, 0}};
  for (const Case& c : cases) {
    ArmedNpc last = shooter();
    last.burst_left = 1;
    last.no_pause = c.no_pause;
    TargetView view = target();
    view.evasive = c.evasive;
    view.velocity = c.velocity;
    NpcControls o;
    aim_and_fire(last, view, true, eye, rng, 0.6f, o);
    EXPECT_EQ(last.burst_left, 0u);
    EXPECT_EQ(last.pause, c.pause);
  }
}

TEST(AimAndFire, TheSpreadAddsEachTerm) {
  ArmedNpc base = shooter();
  const float inaccuracy = weapon_def(weapon::pistol).inaccuracy;
  using Change = std::function<void(ArmedNpc&, TargetView&)>;
  struct Case {
    Change change;
    float extra;
  };
  // The extras are added to a base of 4 plus the weapon's inaccuracy. A seen time of 0.5 leaves
  // three quarters of a 4 unit term, and a negative one gives the full 4, not more. Posture adds a
  // third at 1 and stops at 1 by 7. Heading counts only once facing_known is set.
  const Case cases[] = {
      {[](ArmedNpc&, TargetView&) {}, 0},
      {[](ArmedNpc& n, TargetView&) { n.seen_time = 0.5f; }, 0.75f * 4.0f},
      {[](ArmedNpc& n, TargetView&) { n.seen_time = -1.0f; }, 4.0f},
      {[](ArmedNpc& n, TargetView&) { n.body.velocity = {0.2f, 0, 0}; }, 0.25f},
      {[](ArmedNpc&, TargetView& v) { v.posture = 1; }, 1.0f / 3},
      {[](ArmedNpc&, TargetView& v) { v.posture = 7; }, 1.0f},
      {[](ArmedNpc& n, TargetView&) { n.bloom = 1.5f; }, 0.25f},
      {[](ArmedNpc&, TargetView& v) { v.facing_known = true; }, 3.0f},  // heading 0 faces away
      {[](ArmedNpc&, TargetView& v) { v.facing_known = true, v.heading = pi; }, 0},
  };
  for (const Case& c : cases) {
    ArmedNpc npc = base;
    TargetView view = target();
    c.change(npc, view);
    core::XorShift64Star rng = core::XorShift64Star::seeded(3);
    NpcControls out;
    aim_and_fire(npc, view, true, eye, rng, 0.6f, out);
    ASSERT_EQ(out.fire, 1u);
    EXPECT_NEAR(out.spread, 4.0f + inaccuracy + c.extra, 1e-5f);
  }
}

TEST(AimAndFire, AnEmptyGunAsksToReloadAndAnUnarmedNpcOnlyFaces) {
  ArmedNpc empty = shooter();
  // The reserve is 0 as well, so the reload is requested without regard to spare rounds.
  empty.weapon->rounds = 0;
  core::XorShift64Star rng = core::XorShift64Star::seeded(3);
  NpcControls out;
  aim_and_fire(empty, target(), true, eye, rng, 0.6f, out);
  EXPECT_EQ(out.reload, 1);
  EXPECT_EQ(out.fire, 0u);
  EXPECT_EQ(empty.fire_timer, 0.5f);

  for (bool raised : {true, false}) {
    ArmedNpc unarmed = shooter();
    unarmed.weapon.reset();
    unarmed.raised = raised;
    NpcControls o;
    face_or_fire(unarmed, target(), true, eye, rng, 0.6f, o);
    EXPECT_EQ(o.aim, 0);
    EXPECT_NEAR(o.yaw, pi, 1e-6f);
  }
  // A lowered gun turns toward the target without firing.
  ArmedNpc lowered = shooter();
  lowered.raised = false;
  NpcControls o;
  face_or_fire(lowered, target(), true, eye, rng, 0.6f, o);
  EXPECT_EQ(o.aim, 1);
  EXPECT_EQ(o.fire, 0u);
  // The timer is held at 0.5 while the gun is down, so a shot cannot follow at once when it comes
  // up.
  EXPECT_EQ(lowered.fire_timer, 0.5f);
}

TEST(ChooseEngagement, CoverWhenFoundElseAttackAndAggressiveNpcsMostlyAttack) {
  std::vector<testkit::sim::FakeTriangle> walled = testkit::sim::flat_floor().triangles();
  testkit::sim::add_wall(walled, {5, 0, 1}, {5, 0, -1}, 3);
  const testkit::sim::FakeFrameCollision wall(walled);
  const testkit::sim::FakeFrameCollision open(testkit::sim::flat_floor().triangles());
  TargetView view = target();
  // Only the sight point moves, which puts the wall at x = 5 between it and the NPC at the origin.
  view.sight_point = {15, 1.7f, 0};
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    for (bool aggressive : {false, true}) {
      ArmedNpc npc = shooter();
      if (aggressive) npc.order = npc_order::Aggressive{};
      core::XorShift64Star rng = core::XorShift64Star::seeded(seed);
      core::XorShift64Star copy = rng;
      // The short circuit matters: only an aggressive NPC draws a number, and a draw of 0.3 or
      // more, about 70% of them, means attack without looking for cover.
      const bool attacks_at_once = aggressive && copy.uniform() >= 0.3f;
      const NpcState s = choose_engagement(npc, view, wall, rng);
      if (attacks_at_once) {
        EXPECT_TRUE(std::holds_alternative<npc_state::Attack>(s));
      } else {
        ASSERT_TRUE(std::holds_alternative<npc_state::MoveToCover>(s)) << debug_text(s);
        EXPECT_EQ(std::get<npc_state::MoveToCover>(s).timer, 5.0f);
      }
      // Pins how much randomness is used: one draw for an aggressive NPC, none otherwise. An extra
      // draw would shift every later result from the same generator.
      EXPECT_EQ(rng.state, aggressive ? copy.state : core::XorShift64Star::seeded(seed).state);
      ArmedNpc in_open = shooter();
      // This runs after the state check because it is handed the same generator. With no wall to
      // hide behind, even a default NPC attacks.
      EXPECT_TRUE(std::holds_alternative<npc_state::Attack>(choose_engagement(in_open, view, open, rng)));
    }
  }
}

TEST(ApproachTarget, FollowsThePathUntilWithinTheDistance) {
  struct Case {
    Vec3 target;
    std::vector<Vec3> path;
    float x, z;  // the stick
    std::uint8_t aim, run;
    std::size_t left;
  };
  const Case cases[] = {
      // Far: the reached point goes, the next one steers, running at full speed.
      {{0, 0, 20}, {{0.2f, 0, 0.2f}, {3, 0, 0}}, -1, 0, 0, 1, 1},  // +x is to the left of +z
      // Within 12 m it aims and walks straight at the target (no path).
      {{0, 0, 8}, {}, 0, 1, 1, 0, 0},
      // Within 6 m at half speed.
      {{0, 0, 5.5f}, {}, 0, 0.5f, 1, 0, 0},
      // Within the distance: it stays.
      {{0, 0, 4}, {}, 0, 0, 1, 0, 0},
      // Within the distance but with path points left: it walks on.
      {{0, 0, 4}, {{0, 0, 2}}, 0, 0.5f, 1, 0, 1},
  };
  for (const Case& c : cases) {
    ArmedNpc npc = shooter();
    // Starts crouched so that the check at the end proves the approach stands the NPC up, even
    // when it stays in place.
    npc.crouch = true;
    npc.path.points = c.path;
    TargetView view = target();
    view.position = c.target;
    // The aim point moves with the target, keeping it on the +z axis. The yaw is therefore pi in
    // every case, even in the first, where the path leads sideways and the stick alone carries the
    // NPC along it.
    view.aim_point = {c.target.x, 1.2f, c.target.z};
    NpcControls out;
    approach_target(npc, view, 5.0f, eye, out);
    EXPECT_NEAR(out.yaw, pi, 1e-6f);
    EXPECT_NEAR(out.move_x, c.x, 1e-5f) << debug_text(c.target);
    EXPECT_NEAR(out.move_z, c.z, 1e-5f) << debug_text(c.target);
    EXPECT_EQ(out.aim, c.aim) << debug_text(c.target);
    EXPECT_EQ(out.run, c.run) << debug_text(c.target);
    // Reached points are removed from the NPC's own path, so progress carries over to the next
    // call. In the first case the point 0.28 m away goes and one remains.
    EXPECT_EQ(npc.path.points.size(), c.left);
    EXPECT_FALSE(npc.crouch);
  }
}

}  // namespace
}  // namespace brenvik::game
