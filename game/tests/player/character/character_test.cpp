/*
 * Steps a character through small made-up collision worlds and checks the state that
 * `character_step` leaves behind. That state carries everything from one step to the next: place,
 * speed, stance, the running action and the events of the latest step. Because the next step
 * empties the events, a test that wants them reads them straight after the step. The first half
 * covers movement, falling, odd time steps and non-finite numbers. The second half gives an action
 * control for one step and then steps on without it until the clip has played out.
 */
#include "brenvik/game/player/character.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

namespace fakes = testkit::sim;
constexpr float pi = std::numbers::pi_v<float>;
constexpr float tick = 1.0f / 60.0f;

// The smoothed height starts level with the feet, so no test begins with a height still catching
// up. The idle lean is off, or a character left standing beside a wall would start leaning; the
// lean's own test turns it on again.
CharacterState character(Vec3 at = {}) {
  CharacterState s;
  s.position = at;
  s.smoothed_height = at.y;
  s.clips = std::make_shared<TableClips>();
  s.idle_allowed = false;
  return s;
}

// The stick pushed fully toward world +z (view yaw 0: negative move_z is the view's forward).
CharacterControls toward_z() { return {0, -1, 0}; }
CharacterControls toward_x() { return {1, 0, 0}; }

// The same controls go into each step, so a toggle or action set in `c` would be given again on
// each tick. Tests therefore send it with one `character_step` of their own and then run with
// other controls.
void run(CharacterState& s, const CharacterControls& c, const FrameCollision& w, float seconds) {
  for (float t = 0; t < seconds; t += tick) character_step(s, c, w, tick);
}

// A floor that ends at z = 5 and nothing beyond it.
fakes::FakeFrameCollision floor_ending_at_z5() {
  // Two triangles share the diagonal from (-50, -50) to (50, 5) and together cover x from -50 to
  // 50 and z from -50 to 5.
  return fakes::FakeFrameCollision({{{-50, 0, -50}, {50, 0, -50}, {50, 0, 5}, fakes::FakeKind::floor},
                                    {{-50, 0, -50}, {50, 0, 5}, {-50, 0, 5}, fakes::FakeKind::floor}});
}

TEST(Character, WalksAndRunsOnAFlatFloor) {
  const auto floor = fakes::flat_floor();
  CharacterState s = character();
  run(s, toward_z(), floor, 1.0f);
  EXPECT_GT(s.position.z, 2.0f);
  EXPECT_NEAR(s.position.x, 0.0f, 1e-4f);
  EXPECT_EQ(s.position.y, 0.0f);
  EXPECT_TRUE(s.grounded);
  EXPECT_NEAR(std::hypot(s.velocity.x, s.velocity.z), s.run_speed, 0.05f);
  EXPECT_NEAR(s.yaw, 0.0f, 0.05f);  // faces where it goes
  // Letting go slows it down to a stop.
  run(s, {}, floor, 1.0f);
  EXPECT_EQ(s.velocity, (Vec3{}));
}

TEST(Character, WalkModeCapsTheSpeed) {
  const auto floor = fakes::flat_floor();
  CharacterState s = character();
  CharacterControls c = toward_x();
  // The toggle is sent for a single step. The mode then has to stay in the state, since the run
  // that follows does not send it.
  c.walk_toggle = true;
  character_step(s, c, floor, tick);
  EXPECT_TRUE(s.walk_mode);
  run(s, toward_x(), floor, 1.0f);
  EXPECT_NEAR(std::hypot(s.velocity.x, s.velocity.z), s.walk_speed, 0.01f);
  // Yaw is measured from +z toward +x, so walking along +x ends at a quarter turn.
  EXPECT_NEAR(s.yaw, pi / 2, 0.05f);
}

TEST(Character, StepsUpAStairButNotAWall) {
  // The far edge of the box is at z = 4. The run is short enough to end on top, where the height
  // must be exactly the 0.3 of the step.
  const auto stair = fakes::box({-1, 0, 2}, {1, 0, 4}, 0.3f);
  CharacterState s = character();
  run(s, toward_z(), stair, 0.8f);
  EXPECT_GT(s.position.z, 2.2f);
  EXPECT_LT(s.position.z, 4.0f);
  EXPECT_EQ(s.position.y, 0.3f);
  const auto block = fakes::box({-1, 0, 2}, {1, 0, 4}, 2.0f);
  CharacterState t = character();
  run(t, toward_z(), block, 2.0f);
  // The position is the middle of the body, so it comes to rest one radius before the face at z =
  // 2.
  EXPECT_LT(t.position.z, 2.0f - t.radius + 0.01f);
  EXPECT_GT(t.position.z, 2.0f - t.radius - 0.05f);
  EXPECT_EQ(t.position.y, 0.0f);
}

TEST(Character, StoppedByAWallAndSlidesAlongIt) {
  // A long wall at x = 5 (the side of a box), made of triangles of a street's size.
  const auto w = fakes::box({5, 0, -20}, {6, 0, 20}, 10);
  CharacterState s = character();
  // Only the part of the motion into the wall may be lost. The x bounds show that the body was
  // stopped, and the z bound that the other half of the stick still moved it.
  run(s, {1, -1, 0}, w, 3.0f);  // diagonally into the wall
  EXPECT_LE(s.position.x, 5 - s.radius + 0.01f);
  EXPECT_GT(s.position.x, 5 - s.radius - 0.05f);
  EXPECT_GT(s.position.z, 5.0f);  // kept moving along it
  EXPECT_FALSE(s.wall_normals.empty());
}

TEST(Character, LedgeWithoutGroundBeyondBlocksTheMove) {
  // The ledge message is matched at trace level, so the filter has to let it through before the
  // steps run. The last line puts it at warn, to keep later tests from logging everything.
  core::log::set_filter(core::log::parse_filter("trace", core::log::Level::trace));
  core::log::CaptureSink sink;
  const auto w = floor_ending_at_z5();
  CharacterState s = character({0, 0, 3});
  run(s, toward_z(), w, 2.0f);
  // The middle of the body may pass the edge at z = 5 a little, because the ground probe also
  // finds floor slightly to the side of it.
  EXPECT_LT(s.position.z, 5.3f);
  EXPECT_GT(s.position.z, 4.5f);
  EXPECT_EQ(s.position.y, 0.0f);
  EXPECT_TRUE(s.grounded);
  bool logged = false;
  for (const auto& r : sink.records())
    logged = logged || (r.target == "brenvik_game::player" && r.text.starts_with("blocked by a ledge at Vec3("));
  EXPECT_TRUE(logged);
  core::log::set_filter(core::log::parse_filter("", core::log::Level::warn));
}

TEST(Character, FallsAndLandsOnceWithTheImpactSpeed) {
  const auto floor = fakes::flat_floor();
  CharacterState s = character({0, 3, 0});
  s.grounded = false;
  std::vector<CharacterEvent> landings;
  // 120 ticks are two seconds, while a fall of 3 m takes about 0.78 s. The rest of the loop shows
  // that standing on the floor does not report a second landing.
  for (int i = 0; i < 120; ++i) {
    character_step(s, {}, floor, tick);
    for (const auto& e : s.events)
      if (e.kind == 4) landings.push_back(e);
  }
  ASSERT_EQ(landings.size(), 1u);
  // The payload is the falling speed at impact, sqrt(2 x 9.81 x 3) = 7.67 m/s. One tick of gravity
  // is 0.16 m/s, so the tolerance leaves room for the fall being cut into steps.
  EXPECT_NEAR(landings[0].payload, std::sqrt(2 * 9.81f * 3), 0.3f);
  EXPECT_TRUE(s.grounded);
  EXPECT_NEAR(s.position.y, 0.0f, 1e-6f);
  EXPECT_NEAR(s.smoothed_height, 0.0f, 1e-4f);
}

TEST(Character, WalksOffABoxAndDropsToTheFloor) {
  // The character starts grounded on the 1 m top and keeps the stick forward over the edge at z =
  // 2. Unlike the open ledge, this edge has a floor below, so the move is allowed and ends in one
  // landing.
  const auto w = fakes::box({-2, 0, -2}, {2, 0, 2}, 1.0f);
  CharacterState s = character({0, 1, 0});
  std::size_t landings = 0;
  for (int i = 0; i < 120; ++i) {
    character_step(s, toward_z(), w, tick);
    for (const auto& e : s.events) landings += e.kind == 4;
  }
  EXPECT_EQ(landings, 1u);
  EXPECT_EQ(s.position.y, 0.0f);
  EXPECT_GT(s.position.z, 2.0f);
}

TEST(Character, InvalidTimeOnlyEmptiesTheEvents) {
  const auto floor = fakes::flat_floor();
  for (float dt : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    CharacterState s = character({1, 0, 1});
    // An old event is planted to show that the list is emptied even when the step does nothing
    // else. The stick stays 0 although the controls push it fully, so they are not taken in
    // either.
    s.events.push_back({2, 0});
    s.velocity = {1, 0, 0};
    character_step(s, toward_z(), floor, dt);
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.position, (Vec3{1, 0, 1}));
    EXPECT_EQ(s.velocity, (Vec3{1, 0, 0}));
    EXPECT_EQ(s.stick, 0.0f);
  }
}

TEST(Character, LongStepsAreCutToAQuarterSecond) {
  const auto floor = fakes::flat_floor();
  CharacterState a = character(), b = character();
  // The results are compared exactly, so the limit has to apply before the time is used for
  // anything, including the number of substeps.
  character_step(a, toward_z(), floor, 0.3f);
  character_step(b, toward_z(), floor, 0.25f);
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.velocity, b.velocity);
}

TEST(Character, StickDeadZone) {
  const auto floor = fakes::flat_floor();
  CharacterState s = character();
  character_step(s, {0.1f, 0, 0}, floor, tick);
  EXPECT_EQ(s.stick, 0.0f);
  // What lies beyond the dead zone is stretched back to the full range. The numbers fit a zone of
  // 0.2: 0.1 gives nothing and 0.6 gives (0.6 - 0.2) / 0.8 = 0.5.
  character_step(s, {0.6f, 0, 0}, floor, tick);
  EXPECT_FLOAT_EQ(s.stick, 0.5f);
  // One NaN axis voids the whole stick, even though the other axis is pushed fully.
  character_step(s, {std::numeric_limits<float>::quiet_NaN(), -1, 0}, floor, tick);
  EXPECT_EQ(s.stick, 0.0f);
}

TEST(Character, SubstepCountFollowsTheFormula) {
  CharacterState s = character();
  s.radius = 0.35f;
  s.velocity = {10, 0, 0};
  // max(ceil(0.25 x 120), ceil(2.5 / 0.175)) = max(30, 15).
  EXPECT_EQ(substep_count(s, 0.25f), 30);
  s.velocity = {};
  // At rest the time term decides: 120 / 60 = 2. Even at the sprint speed a tick covers 0.1 m, and
  // 0.1 / 0.175 rounds up to only 1.
  s.sprint_speed = 6;
  EXPECT_EQ(substep_count(s, 1.0f / 60.0f), 2);
  // The distance term would be 250 / 0.175, which rounds up to 1429. The count stops at 64, which
  // bounds the work of a single step.
  s.velocity = {1000, 0, 0};
  EXPECT_EQ(substep_count(s, 0.25f), 64);
}

TEST(Character, NonFiniteStateIsResetAndLoggedOnce) {
  const auto floor = fakes::flat_floor();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  core::log::set_filter(core::log::parse_filter("error", core::log::Level::error));
  core::log::CaptureSink sink;
  CharacterState s = character({2, 0, 3});
  for (int i = 0; i < 3; ++i) {
    s.velocity = {nan, 0, 0};
    s.yaw = nan;
    character_step(s, {}, floor, tick);  // at once again: reset again, but not logged again
    EXPECT_EQ(s.velocity, (Vec3{}));
    EXPECT_EQ(s.yaw, 0.0f);
    EXPECT_EQ(s.position, (Vec3{2, 0, 3}));  // the finite position is kept
    EXPECT_EQ(s.smoothed_height, s.position.y);
  }
  int lines = 0;
  // The whole text is compared, so a change to the message must be made here as well. Three bad
  // steps in a row may leave only one such line.
  for (const auto& r : sink.records())
    lines += r.level == core::log::Level::error && r.text == "player state went non-finite; resetting velocity";
  EXPECT_EQ(lines, 1);
}

TEST(Character, AnAirborneCharacterWithANaNVelocityKeepsItsPlace) {
  const auto floor = fakes::flat_floor();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each component is spoilt in turn, since a check of one axis alone would let the others reach
  // the position. The whole velocity has to be finite again before it moves anything: x and z stay
  // exact, and y may fall by about 9.81 / 3600 = 0.003 m.
  for (const Vec3 v : {Vec3{nan, 0, 0}, Vec3{0, nan, 0}, Vec3{0, 0, std::numeric_limits<float>::infinity()}}) {
    CharacterState s = character({2, 3, -4});
    s.grounded = false;
    s.velocity = v;
    character_step(s, {}, floor, tick);
    EXPECT_TRUE(std::isfinite(s.velocity.x) && std::isfinite(s.velocity.y) && std::isfinite(s.velocity.z));
    EXPECT_EQ(s.position.x, 2.0f);
    EXPECT_EQ(s.position.z, -4.0f);
    EXPECT_NEAR(s.position.y, 3.0f, 0.01f);  // one tick of falling from rest at most
    EXPECT_FALSE(s.grounded);
  }
}

TEST(Character, KeepsClearOfOtherCharacters) {
  Vec3 end{2, 0, 0}, v{5, 0, 0};
  // The end and the velocity are changed in place. The move would pass right through the point at
  // 1.5, so the path counts and not just its end. It is cut 0.7 m short of the point, at 0.8, and
  // the speed toward the point is taken away.
  collide_with_points({0, 0, 0}, end, v, {{1.5f, 0, 0}});
  EXPECT_NEAR(end.x, 0.8f, 1e-4f);
  EXPECT_NEAR(v.x, 0.0f, 1e-6f);
  // The start is 0.5 m from the point, within the 0.7 m kept clear. Holding the character there
  // would leave two that overlap stuck together, so a move that leads away is not touched.
  Vec3 away{-1, 0, 0}, va{-5, 0, 0};
  collide_with_points({1, 0, 0}, away, va, {{1.5f, 0, 0}});  // inside but moving away
  EXPECT_EQ(away, (Vec3{-1, 0, 0}));
  Vec3 above{2, 0, 0}, vb{5, 0, 0};
  collide_with_points({0, 0, 0}, above, vb, {{1.5f, 3, 0}});  // more than 1 m above
  EXPECT_EQ(above, (Vec3{2, 0, 0}));
}

TEST(Character, GroundProbeFindsGroundNearAnEdge) {
  const auto w = floor_ending_at_z5();
  // The result is an optional height. Here 0 is ground that was found, and an empty result means
  // there is none, so callers must not treat the two alike.
  EXPECT_EQ(ground_probe(w, {0, 0, 4}, 0.4f, 0.5f, 0.35f, 1.8f), 0.0f);
  EXPECT_EQ(ground_probe(w, {0, 0, 5.2f}, 0.4f, 0.5f, 0.35f, 1.8f), 0.0f);  // the -z offset reaches the floor
  EXPECT_FALSE(ground_probe(w, {0, 0, 6}, 0.4f, 0.5f, 0.35f, 1.8f));
}

// Actions, cover and the idle lean.

TEST(CharacterActions, ClipDurations) {
  // Stands for a clip source that reports a length of zero. `clip_duration` raises that to a
  // millisecond, so no clip ends up without any length.
  struct Zero : TableClips {
    std::optional<float> duration(std::uint32_t) const override { return 0.0f; }
  };
  const Zero zero;
  const TableClips table;
  EXPECT_EQ(clip_duration(&table, 1000), 0.5f);
  EXPECT_EQ(clip_duration(&zero, 1000), 0.001f);
  // A null source is allowed: the clip still gets its own length.
  EXPECT_EQ(clip_duration(nullptr, 675), 1.333333f);
  EXPECT_EQ(clip_duration(&table, 647), 0.466667f);
  // Half of clip 675 moves the root 2.32 m forward, half of the 4.64 m that the dive test below
  // expects in all. A clip without root motion gives an empty result.
  const auto half = table.root_motion(675, 0, 1.333333f / 2);
  ASSERT_TRUE(half);
  EXPECT_NEAR(half->second, 2.32f, 1e-5f);
  EXPECT_FALSE(table.root_motion(1000, 0, 1));
}

TEST(CharacterActions, TakesCrouchedCoverBehindALowWall) {
  // The wall stands at x = 1 and is 1 m high, 0.6 m in front of a character who faces it. Its
  // height alone separates this case from the standing cover of the next test, where it is 3 m.
  const auto w = fakes::wall(1, 1.0f);
  CharacterState s = character({0.4f, 0, 0});
  s.yaw = pi / 2;
  CharacterControls c;
  c.action_1 = true;
  character_step(s, c, w, tick);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].kind, 2u);
  // The stances met in these tests are 0 for standing cover, 1 for crouched cover, 2 for neither
  // and 3 for aiming.
  EXPECT_EQ(s.stance, 1);
  EXPECT_TRUE(s.crouched);
  EXPECT_EQ(s.action.clip_id, 647u);
  EXPECT_EQ(s.action.kind, 2);
  EXPECT_NEAR(s.wall_normal.x, -1.0f, 1e-6f);
  // The wall pull holds the body a radius and a bit from the wall.
  run(s, {}, w, 1.0f);
  EXPECT_NEAR(s.position.x, 1 - (s.radius + 0.02f), 0.02f);
  EXPECT_NEAR(s.yaw, std::atan2(1.0f, 0.0f), 0.05f);  // crouched cover faces the wall
}

TEST(CharacterActions, TakesStandingCoverWithATurnChosenByTheAngle) {
  const auto w = fakes::wall(1, 3.0f);
  struct Case {
    float yaw;
    std::uint32_t clip;
  };
  // Standing cover ends with the back to the wall, at yaw -pi/2, and the clip follows from the
  // turn still needed. From pi/2 that is a half turn, from 0 a quarter turn one way, from pi a
  // quarter turn the other way, and from -pi/2 + 0.2 almost nothing.
  for (const Case& k : {Case{pi / 2, 3159}, Case{0, 3171}, Case{-pi / 2 + 0.2f, 3155}, Case{pi, 3163}}) {
    CharacterState s = character({0.4f, 0, 0});
    s.yaw = k.yaw;
    CharacterControls c = toward_x();
    c.action_2 = true;
    character_step(s, c, w, tick);
    EXPECT_EQ(s.stance, 0) << k.yaw;
    EXPECT_EQ(s.action.kind, 1);
    EXPECT_EQ(s.action.clip_id, k.clip) << k.yaw;
  }
  // The turn ends facing away from the wall.
  CharacterState s = character({0.4f, 0, 0});
  s.yaw = pi / 2;
  CharacterControls c;
  // Cover can be taken with either action: above with `action_2` and the stick toward the wall,
  // here with `action_1` and the stick at rest.
  c.action_1 = true;
  character_step(s, c, w, tick);
  run(s, {}, w, 1.0f);
  EXPECT_NEAR(s.yaw, -pi / 2, 0.01f);
  EXPECT_FALSE(s.action.running());
}

TEST(CharacterActions, DiveRunsItsRootMotionUnlessAWallBlocksIt) {
  const auto floor = fakes::flat_floor();
  CharacterState s = character();
  CharacterControls c = toward_z();
  // What `action_1` does depends on the surroundings and the stick. Near a wall it takes cover; in
  // the open a forward stick makes it a dive and a sideways stick a roll.
  c.action_1 = true;
  character_step(s, c, floor, tick);
  ASSERT_EQ(s.action.clip_id, 675u);
  // 1.4 s is just longer than the 1.333 s clip, so the dive has ended and little running is added
  // to its 4.64 m.
  run(s, toward_z(), floor, 1.4f);
  EXPECT_FALSE(s.action.running());
  EXPECT_NEAR(s.position.z, 4.64f, 0.3f);

  // A wall 1.2 m ahead: too far for cover, near enough to block the dive.
  const auto w = fakes::box({-5, 0, 1.2f}, {5, 0, 2}, 3.0f);
  CharacterState t = character();
  character_step(t, c, w, tick);
  EXPECT_FALSE(t.action.running());
  EXPECT_EQ(t.stance, 2);
}

TEST(CharacterActions, SideRollAlongTheSideVector) {
  const auto floor = fakes::flat_floor();
  CharacterState s = character();
  CharacterControls c = toward_x();  // yaw 0: +x is the side vector
  c.action_1 = true;
  character_step(s, c, floor, tick);
  EXPECT_EQ(s.action.clip_id, 683u);
  // The stick is released, so the 2.94 m come from the roll's root motion and not from walking.
  run(s, {}, floor, 1.0f);
  EXPECT_NEAR(s.position.x, 2.94f, 0.3f);
}

TEST(CharacterActions, PeekEndsWithTheBackwardClipWhenTheStickIsReleased) {
  const auto w = fakes::wall(1, 3.0f);
  // Cover is set up by hand instead of being taken: the body is 0.37 m from the wall, where the
  // wall pull would hold it, with its back to it. The normal, the wall point and the yaw have to
  // agree with that place.
  CharacterState s = character({1 - 0.37f, 0, 0});
  s.stance = 0;
  s.wall_normal = {-1, 0, 0};
  s.wall_point = {1, 1, 0};
  s.yaw = -pi / 2;
  // Cover mode 0 with a peek flag set is a peek in progress. With the stick at rest the step
  // starts the clip that ends it, and only when that has played out does the mode go to 2.
  s.cover_mode = 0;
  s.peek_flags[1] = true;
  character_step(s, {}, w, tick);
  EXPECT_EQ(s.action.kind, 3);
  EXPECT_EQ(s.action.clip_id, 2791u);
  EXPECT_EQ(s.action.state, 1);
  run(s, {}, w, 0.5f);
  EXPECT_EQ(s.cover_mode, 2);
  EXPECT_EQ(s.cover_blend, 0.0f);
}

TEST(CharacterActions, LeavingCoverWhenPullingAway) {
  const auto w = fakes::wall(1, 3.0f);
  CharacterState s = character({1 - 0.37f, 0, 0});
  s.stance = 0;
  s.wall_normal = {-1, 0, 0};
  s.wall_point = {1, 1, 0};
  s.yaw = -pi / 2;
  // The stick points along the wall's normal. One such step is enough to leave cover, and it
  // reports event 3, the counterpart of event 2 on entering.
  CharacterControls c = {-1, 0, 0};  // away from the wall, a full stick
  character_step(s, c, w, tick);
  EXPECT_EQ(s.stance, 2);
  ASSERT_FALSE(s.events.empty());
  EXPECT_EQ(s.events[0].kind, 3u);
}

TEST(CharacterActions, TriggerEvents) {
  const auto floor = fakes::flat_floor();
  CharacterState s = character();
  CharacterControls c;
  // Aiming lasts only while the control is held: the next step, without it, is back in stance 2.
  c.aim = true;
  c.trigger = true;
  character_step(s, c, floor, tick);
  EXPECT_EQ(s.stance, 3);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].kind, 0u);
  character_step(s, {}, floor, tick);  // the list is emptied every step
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.stance, 2);
}

TEST(CharacterActions, IdleCharacterLeansOnANearbyWall) {
  const auto w = fakes::wall(1, 3.0f);
  CharacterState s = character({0.3f, 0, 0});
  s.idle_allowed = true;
  // The 3 s run outlasts the delay by one second, which is the time left to reach the wall and
  // turn.
  s.idle_delay = 2.0f;
  s.yaw = 0;
  run(s, {}, w, 3.0f);
  // A lean side of 2 means that the character is not leaning.
  ASSERT_NE(s.lean_side, 2);
  EXPECT_NEAR(s.lean_direction.x, -1.0f, 1e-5f);
  // It settles a lean offset in front of the wall and faces along it.
  EXPECT_NEAR(s.position.x, 1 - s.lean_offset, 0.05f);
  // Facing along the wall is yaw 0 or pi. The sine is near zero for both, so the test does not
  // depend on which side was chosen.
  EXPECT_NEAR(std::abs(std::sin(s.yaw)), 0.0f, 0.1f);
  // Any control ends the lean.
  character_step(s, toward_z(), w, tick);
  EXPECT_EQ(s.lean_side, 2);
}

}  // namespace
}  // namespace brenvik::game
