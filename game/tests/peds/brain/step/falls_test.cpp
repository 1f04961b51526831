/*
 * Puts pedestrians straight into the states of falling, lying, rising, diving and being taken from
 * a car, then steps them and checks when each state ends and what it leaves behind. A test
 * overwrites the fields of a placed ped, often starting a timer just short of its limit so that a
 * step or two crosses it. The step call takes the index of the ped in order of placement, 0 when
 * left out, and a time step of 1/30 s unless another is given, so a second ped in a scene is
 * driven by step(1).
 */
#include "brenvik/game/peds/brain/step/falls.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "peds/brain/step/handler_fixtures.hpp"

namespace brenvik::game {
namespace {

using namespace handler_fixtures;

std::vector<std::string_view> sounds_of(const Scene& scene) {
  std::vector<std::string_view> out;
  for (const auto& s : scene.events<sim_event::Sound>()) out.push_back(s.id);
  return out;
}

TEST(Knocked, ABodyWithNoGroundFallsAndSettlesAfter6sDownOrDead) {
  for (const float health : {6.0f, 0.0f}) {
    SCOPED_TRACE(health);
    Scene scene(one_lane(), {}, testkit::sim::floor_with_holes({{{-50, 0, -50}, {50, 0, 50}}}));
    Ped& p = scene.at({0, 10, 0});
    p.ground.reset();
    p.vitals.health = health;
    p.state = activity::Knocked{0};
    for (int i = 0; i < 180; ++i) scene.step();  // 6.0 s
    EXPECT_TRUE(is<activity::Knocked>(p));
    // A free fall at 10 m/s^2 for 6 s would end at 10 - 180 = -170; using 5.9 s puts the bound at
    // about -164, which leaves slack for the stepwise sum.
    EXPECT_LT(p.pos.y, 10 - 0.5f * 10 * 5.9f * 5.9f);
    scene.step();
    EXPECT_TRUE(health > 0 ? is<activity::Down>(p) : is<activity::Dead>(p));
    EXPECT_EQ(p.vel, (Vec3{}));
    EXPECT_TRUE(sounds_of(scene).empty());
  }
}

TEST(Knocked, ALandingSoundsOnceAfterTheFirstTenthsAndAStillBodySettlesAfter06s) {
  Scene scene(one_lane());
  Ped& p = scene.at({0, 0, 0});
  p.ground = 0.0f;
  p.state = activity::Knocked{0};
  p.vel = {};
  scene.step();  // lands at once: t is 0, no sound yet
  EXPECT_TRUE(sounds_of(scene).empty());
  int steps = 1;
  // The cap of 100 steps ends the loop when the body never settles, and the assertion below then
  // fails.
  while (is<activity::Knocked>(p) && steps < 100) {
    scene.step();
    ++steps;
  }
  // This must stop the test on failure, since std::get below throws when the state is not Down.
  ASSERT_TRUE(is<activity::Down>(p));
  EXPECT_EQ(sounds_of(scene), (std::vector<std::string_view>{"BODYFALL"}));
  // t passes 0.6 s in the 18th or 19th step of 1/30 s (the sum of 1/30 in f32 runs slightly over).
  EXPECT_GE(steps, 18);
  EXPECT_LE(steps, 19);
  const float timer = std::get<activity::Down>(p.state).timer;
  EXPECT_GE(timer, 2.0f);
  EXPECT_LT(timer, 4.0f);
}

TEST(Knocked, ADeadBodySplatsAndASlidingOneSettlesOnlyAfter6s) {
  Scene scene(one_lane());
  Ped& p = scene.at({0, 0, 0});
  p.ground = 0.0f;
  p.vitals.health = 0;
  // Starting at 0.2 s puts the landing past the silent first tenths, so the very first step
  // already sounds.
  p.state = activity::Knocked{0.2f};
  scene.step();
  EXPECT_EQ(sounds_of(scene), (std::vector<std::string_view>{"NPC_HITCAR_SPLAT"}));
  // Pushed faster than the slide takes away each step.
  Scene sliding(one_lane());
  Ped& q = sliding.at({0, 0, 0});
  q.ground = 0.0f;
  q.state = activity::Knocked{0};
  int steps = 0;
  while (is<activity::Knocked>(q) && steps < 400) {
    // Set again before each step, so the body never comes to rest and only the 6 s limit, 180
    // steps, can end the state.
    q.vel.x = 5;
    sliding.step();
    ++steps;
  }
  EXPECT_GE(steps, 180);
  EXPECT_LE(steps, 181);
}

TEST(Knocked, ARagdollHoldsTheBodyUntilReleasedOr35s) {
  Scene scene(one_lane());
  Ped& p = scene.at({0, 0, 0});
  p.claimed = 1;
  p.state = activity::Knocked{34.9f};
  p.vel = {1, 0, 0};
  // 34.9 + 0.05 = 34.95 s is still under the 35 s limit; the next step of 0.1 s goes past it and
  // must also clear the claim.
  scene.step(0, 0.05f);
  EXPECT_TRUE(is<activity::Knocked>(p));
  EXPECT_EQ(p.pos, (Vec3{0, 0, 0}));  // the ragdoll moves it, not the step
  scene.step(0, 0.1f);
  EXPECT_TRUE(is<activity::Down>(p));
  EXPECT_EQ(p.claimed, 0);
  p.claimed = 1;
  // At 1 s the time limit is far off, so only the release can end the hold here.
  p.released = 1;
  p.state = activity::Knocked{1};
  scene.step();
  EXPECT_TRUE(is<activity::Down>(p));
}

TEST(DownAndGetUp, ADownBodyRisesForwardAbout061mAndWalksOn) {
  Scene scene(one_lane());
  Ped& p = scene.at({0, 0, 0}, 0);
  p.state = activity::Down{0.5f};
  scene.run(0.51f);
  ASSERT_TRUE(is<activity::GetUp>(p));
  const Vec3 start = p.pos;
  scene.run(2.8f);
  EXPECT_TRUE(is<activity::Walk>(p));
  // The product is about 0.61 m, gained along +z.
  EXPECT_NEAR(p.pos.z - start.z, 0.365269f * 1.67f, 0.02f);
  EXPECT_TRUE(p.lane.has_value());  // snapped within 8 m

  Ped& afraid = scene.at({50, 0, 3});
  // The timer runs out within one step, and the fear set below makes the ped flee from its threat
  // instead of walking on.
  afraid.state = activity::GetUp{0.01f};
  afraid.fear = 3;
  afraid.threat = {40, 0, 0};
  scene.step(1);
  ASSERT_TRUE(is<activity::Flee>(afraid));
  EXPECT_EQ(std::get<activity::Flee>(afraid.state).from, (Vec3{40, 0, 0}));
  Ped& dying = scene.at({60, 0, 3});
  // With 3 s left on the timer, one step must still turn it Dead: zero health does not wait for
  // the timer.
  dying.state = activity::Down{3};
  dying.vitals.health = 0;
  scene.step(2);
  EXPECT_TRUE(is<activity::Dead>(dying));
}

TEST(Dead, AClaimedCorpseIsGivenBackAfter35s) {
  Scene scene(one_lane());
  Ped& p = scene.at({0, 0, 0});
  p.vitals.health = 0;
  p.state = activity::Dead{};
  p.claimed = 1;
  // One default step reaches about 34.98 s and keeps the claim; the 0.1 s step then passes 35 s.
  p.state_time = 34.95f;
  p.vel = {1, 0, 0};
  scene.step();
  EXPECT_EQ(p.claimed, 1);
  EXPECT_EQ(p.vel, (Vec3{}));
  scene.step(0, 0.1f);
  EXPECT_EQ(p.claimed, 0);
  EXPECT_TRUE(is<activity::Dead>(p));
}

TEST(DiveAndFlatten, TheyMoveThenStandUpOnTheFootway) {
  Scene scene(one_lane());
  Ped& p = scene.at({10, 0, 1});
  p.state = activity::Dive{true, 0.9f};
  p.vel = {0, 0, 4};
  scene.step();
  EXPECT_NEAR(p.pos.z, 1 + 4.0f / 30, 1e-5);
  // The position moves by the full old speed, 4/30 m, and the speed then loses 2.5/30 of itself,
  // from 4 to about 3.67.
  EXPECT_NEAR(p.vel.z, 4 * (1 - 2.5f / 30), 1e-5);
  int steps = 1;
  while (is<activity::Dive>(p) && steps < 100) {
    scene.step();
    ++steps;
  }
  EXPECT_EQ(steps, 27);  // 0.9 s
  EXPECT_TRUE(is<activity::Walk>(p));
  EXPECT_EQ(p.vel, (Vec3{}));
  EXPECT_GT(p.pos.z, 2.0f);

  Ped& f = scene.at({20, 0, 1});
  // One step of 0.033 s leaves the timer running and the second, at 0.067 s, ends it; the velocity
  // is already cleared in the first.
  f.state = activity::Flatten{0.05f};
  f.vel = {1, 0, 1};
  scene.step(1);
  EXPECT_TRUE(is<activity::Flatten>(f));
  EXPECT_EQ(f.vel, (Vec3{}));
  scene.step(1);
  EXPECT_TRUE(is<activity::Walk>(f));
}

TEST(OutOfCar, WithoutItsClipAPedestrianFleesAtOnceAndABodyIsDroppedAtOnce) {
  Scene scene(one_lane());
  Ped& p = scene.at({5, 2, 1});
  p.state = activity::OutOfCar{ClipMotion{77, 0, 0.5f}, {5, 0, 4}, false};
  scene.step();
  ASSERT_TRUE(is<activity::Flee>(p));
  // The ped flees from the point held in its OutOfCar state, not from where it stands.
  EXPECT_EQ(std::get<activity::Flee>(p.state).from, (Vec3{5, 0, 4}));
  EXPECT_TRUE(p.lane.has_value());

  Ped& body = scene.at({8, 2, 1});
  body.vitals.health = 0;
  body.state = activity::OutOfCar{ClipMotion{77, 0, 0.5f}, {5, 0, 4}, true};
  scene.step(1);
  EXPECT_TRUE(is<activity::Dead>(body));
  const auto dropped = scene.events<sim_event::Dropped>();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].ped, body.id);
  // The drop is reported at height 0.5, although the body was placed at 2.
  EXPECT_EQ(dropped[0].position.y, 0.5f);
  EXPECT_EQ(dropped[0].velocity, (Vec3{}));
}

}  // namespace
}  // namespace brenvik::game
