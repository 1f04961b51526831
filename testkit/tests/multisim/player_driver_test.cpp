// The scripted players of the shared world's tests: each leg moves as it says, the script runs in
// order and repeats, the seed alone decides the draws, and motions are sent relative to a frame.
#include "brenvik/testkit/multisim/player_driver.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvik::testkit::multisim {
namespace {

// Bounds and height keep their defaults, so tests that need others set them on the result.
DriverOptions script(GroundPoint start, std::vector<ScriptLeg> legs, bool repeat = true) {
  DriverOptions o;
  o.start = start;
  o.script = std::move(legs);
  o.repeat = repeat;
  return o;
}

double distance(GroundPoint a, GroundPoint b) { return std::hypot(a.x - b.x, a.z - b.z); }

TEST(PlayerDriver, OneSeedGivesOneRunAndAnotherSeedAnother) {
  const auto options = script({3000, 3000}, {{leg::Walk{1.4, 2}, 20}, {leg::Drive{}, 20}});
  PlayerDriver a(1, options, 7), b(1, options, 7), c(1, options, 8);
  bool apart = false;
  // 1200 steps of 1/30 s make 40 s, which takes in both legs once.
  for (int step = 0; step < 1200; ++step) {
    a.advance(1.0 / 30), b.advance(1.0 / 30), c.advance(1.0 / 30);
    ASSERT_EQ(a.position(), b.position()) << step;
    // One differing step is enough for another seed, whereas a and b have to match exactly at each
    // step.
    apart = apart || a.position() != c.position();
  }
  EXPECT_TRUE(apart);
}

TEST(PlayerDriver, WalkKeepsItsSpeedAndTheBounds) {
  DriverOptions o = script({10, 10}, {{leg::Walk{1.5, 3}, 600}});
  o.max = {200, 200};
  PlayerDriver driver(4, o, 11);
  GroundPoint last = driver.position();
  double walked = 0;
  for (int step = 0; step < 30 * 600; ++step) {
    driver.advance(1.0 / 30);
    const GroundPoint now = driver.position();
    // This is an upper limit only: a turn or a bound met within a step can make the straight
    // distance shorter than 0.05.
    EXPECT_LE(distance(last, now), 1.5 / 30 + 1e-9);
    walked += distance(last, now);
    ASSERT_TRUE(now.x >= 0 && now.x <= 200 && now.z >= 0 && now.z <= 200) << now.x << ", " << now.z;
    last = now;
  }
  // The floor is 810 out of a possible 900.
  EXPECT_GT(walked, 0.9 * 1.5 * 600);  // only the bounds take anything off
  const PlayerMotion m = driver.motion();
  EXPECT_FALSE(m.driving);
  EXPECT_NEAR(std::hypot(m.velocity.x, m.velocity.z), 1.5, 1e-5);
}

TEST(PlayerDriver, DriveKeepsToTheStreetsOfItsGrid) {
  // The start lies off both sets of streets, so the driver has to be on one before the first step:
  // `last` is read ahead of the loop, and a step may cover only 0.5.
  DriverOptions o = script({1234, 987}, {{leg::Drive{15, 150, {0, 0}}, 900}});
  PlayerDriver driver(2, o, 3);
  const auto on_grid = [](double v) { return std::abs(v / 150 - std::round(v / 150)) < 1e-6; };
  GroundPoint last = driver.position();
  bool turned = false;
  GroundPoint first_facing{};
  for (int step = 0; step < 30 * 900; ++step) {
    driver.advance(1.0 / 30);
    const GroundPoint p = driver.position();
    ASSERT_TRUE(on_grid(p.x) || on_grid(p.z)) << p.x << ", " << p.z;
    ASSERT_TRUE(p.x >= 0 && p.x <= 6000 && p.z >= 0 && p.z <= 6000) << p.x << ", " << p.z;
    EXPECT_LE(distance(last, p), 15.0 / 30 + 1e-6);
    const PlayerMotion m = driver.motion();
    ASSERT_TRUE(m.driving);
    EXPECT_GT(m.half_length, 0);
    // For a unit vector this sum is 1 only along an axis, so the check rules out diagonal driving.
    EXPECT_EQ(std::abs(m.facing.x) + std::abs(m.facing.z), 1.0f);
    if (step == 0) first_facing = {m.facing.x, m.facing.z};
    turned = turned || GroundPoint{m.facing.x, m.facing.z} != first_facing;
    last = p;
  }
  // 900 s at 15 per second is 13,500, more than the 6,000 between the bounds, so one straight run
  // cannot fill the leg.
  EXPECT_TRUE(turned);
}

TEST(PlayerDriver, OscillateGoesThereAndBackOncePerPeriod) {
  // Forty seconds hold two periods of 20. The rows check each quarter of the first, then the
  // middle and end of the second, where the leg ends too and the script starts again.
  PlayerDriver driver(3, script({100, 100}, {{leg::Oscillate{{400, 100}, 20}, 40}}), 1);
  const struct {
    double at;  // seconds
    double x;
  } table[] = {{5, 250}, {10, 400}, {15, 250}, {20, 100}, {30, 400}, {40, 100}};
  double clock = 0;
  for (const auto& row : table) {
    while (clock < row.at - 1e-9) driver.advance(0.5), clock += 0.5;
    EXPECT_NEAR(driver.position().x, row.x, 1e-6) << row.at;
    EXPECT_EQ(driver.position().z, 100);
  }
}

TEST(PlayerDriver, TeleportJumpsOnceAtTheStartOfItsLegThenStands) {
  // A walk at speed 0 is a pause of 2 s. One round of the script lasts 2 + 3 + 1 = 6 s.
  auto o = script({100, 100}, {{leg::Walk{0, 1}, 2}, {leg::Teleport{{5400, 5400}}, 3}, {leg::Teleport{{100, 100}}, 1}});
  PlayerDriver driver(5, o, 9);
  EXPECT_FALSE(driver.teleported());
  std::vector<double> jumps;
  for (int step = 1; step <= 30 * 12; ++step) {
    driver.advance(1.0 / 30);
    if (driver.teleported()) jumps.push_back(driver.clock());
  }
  // At 2 s to the far corner, at 5 s back, the script again from 6 s.
  ASSERT_EQ(jumps.size(), 4u);
  // The clock is a sum of steps of 1/30, and a tolerance of 1e-6 leaves no room for a jump one
  // step late.
  EXPECT_NEAR(jumps[0], 2, 1e-6);
  EXPECT_NEAR(jumps[1], 5, 1e-6);
  EXPECT_NEAR(jumps[2], 8, 1e-6);
  EXPECT_NEAR(jumps[3], 11, 1e-6);
  EXPECT_EQ(driver.position(), (GroundPoint{100, 100}));
}

TEST(PlayerDriver, ALongStepHandsItsTimeOnAcrossLegsAndAScriptWithoutRepeatEndsStanding) {
  auto o = script({0, 0}, {{leg::Teleport{{50, 50}}, 1}, {leg::Oscillate{{150, 50}, 4}, 2}}, false);
  PlayerDriver driver(6, o, 2);
  driver.advance(3);  // the jump, then the oscillation's half period: at its far end
  EXPECT_NEAR(driver.position().x, 150, 1e-9);
  // The script lasts 3 s and does not repeat, so the time left over must not move the driver.
  driver.advance(100);
  EXPECT_NEAR(driver.position().x, 150, 1e-9);
  const PlayerMotion m = driver.motion();
  EXPECT_EQ(m.velocity, (brenvik::multisim::Vec3{0, 0, 0}));
  // Legs without length never hand time on: the driver stands instead of looping.
  PlayerDriver empty(7, script({1, 2}, {{leg::Teleport{{3, 4}}, 0}}), 2);
  // A leg of zero length still makes its jump.
  empty.advance(1);
  EXPECT_EQ(empty.position(), (GroundPoint{3, 4}));
}

TEST(PlayerDriver, MotionIsRelativeToTheFrameItIsSentIn) {
  // Quarters and halves are exact in a float, so the comparisons below can be strict: 5000.25 -
  // 4096 = 904.25 and 300.5 + 2048 = 2348.5. The height is not shifted by the frame.
  DriverOptions o = script({5000.25, 300.5}, {{leg::Walk{0, 1}, 10}});
  o.height = 2;
  PlayerDriver driver(42, o, 1);
  const PlayerMotion world = driver.motion();
  const PlayerMotion framed = driver.motion({4096, -2048});
  EXPECT_EQ(world.player_id, 42u);
  EXPECT_EQ(world.position, (brenvik::multisim::Vec3{5000.25f, 2, 300.5f}));
  EXPECT_EQ(framed.position, (brenvik::multisim::Vec3{904.25f, 2, 2348.5f}));
  ASSERT_TRUE(framed.has_camera);
  EXPECT_EQ(framed.camera_position.x, world.camera_position.x - 4096);
  EXPECT_EQ(framed.camera_position.z, world.camera_position.z + 2048);
  EXPECT_TRUE(brenvik::multisim::motion_acceptable(framed));
}

}  // namespace
}  // namespace brenvik::testkit::multisim
