#include "brenvik/game/traffic/drive/turn_track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace brenvik::game::traffic {
namespace {

constexpr float pi = std::numbers::pi_v<float>;

float wrapped(float a) { return std::remainder(a, 2 * pi); }

TEST(BuildTurnTrack, TurnsInThreePointsOnTheSpot) {
  // Heading +z, target straight behind: d = 0, theta = acos(0.5), three pieces of r theta each.
  const ManoeuvreTrack t = build_turn_track({0, 0, 0}, {0, 0, 1}, {0, 0, -5}, 0, 5, 1.5f);
  const float piece = 5 * std::acos(0.5f);
  ASSERT_EQ(t.points.size(), static_cast<std::size_t>(std::floor(3 * piece / 0.25f + 1e-3f)) + 1);
  EXPECT_EQ(t.points.front().reverse, 0);
  EXPECT_NEAR(t.points.front().heading, 0, 1e-6f);
  // Turned round, to within the last 0.25 m of arc (0.05 rad at 5 m) that gets no point.
  EXPECT_NEAR(std::abs(wrapped(t.points.back().heading)), pi, 0.05f);
  // The middle piece runs backwards.
  const std::size_t middle = t.points.size() / 2;
  EXPECT_EQ(t.points[middle].reverse, 1);
  for (std::size_t i = 1; i < t.points.size(); ++i) {
    const float step = std::hypot(t.points[i].x - t.points[i - 1].x, t.points[i].z - t.points[i - 1].z);
    EXPECT_LT(step, 0.5f) << i;
  }
  EXPECT_EQ(t.time, 0.0f);
  EXPECT_EQ(t.rate, 0.0f);
}

TEST(BuildTurnTrack, DrivesAHalfCircleToATargetFarToTheSide) {
  // The plus side of +z is +x... (f.z, 0, -f.x) = (1, 0, 0); the target 12 m to the minus side.
  const ManoeuvreTrack t = build_turn_track({0, 0, 0}, {0, 0, 1}, {-12, 2, 0}, 0, 5, 0);
  EXPECT_EQ(t.turns_plus, 0);
  const TrackPoint& last = t.points.back();
  EXPECT_NEAR(last.x, -12, 0.1f);
  EXPECT_NEAR(last.z, 0, 0.1f);
  EXPECT_NEAR(last.y, 2, 0.05f);
  EXPECT_NEAR(std::abs(wrapped(last.heading)), pi, 2e-2f);
  for (const TrackPoint& p : t.points) EXPECT_EQ(p.reverse, 0);
  // Backing up first marks the first point as reverse.
  const ManoeuvreTrack backing = build_turn_track({0, 0, 0}, {0, 0, 1}, {12, 0, 0}, 2, 5, 0);
  EXPECT_EQ(backing.turns_plus, 1);
  EXPECT_EQ(backing.points.front().reverse, 1);
  EXPECT_NEAR(backing.points[8].z, -2, 1e-3f);
}

TEST(AdvanceTrack, PausesAtEachChangeOfDirectionAndEndsOnTheLastPoint) {
  ManoeuvreTrack t = build_turn_track({0, 0, 0}, {0, 0, 1}, {0, 0, -5}, 0, 5, 1.5f);
  const float end = static_cast<float>(t.points.size() - 1) * 0.25f;
  int pauses = 0;
  bool paused = false;
  float time = 0;
  for (int i = 0; i < 120 * 60; ++i) {
    const bool done = advance_track(t, 1.0f / 120);
    EXPECT_LE(t.rate, 2.0f);
    EXPECT_GE(t.time, time);
    time = t.time;
    if (t.pause > 0 && !paused) ++pauses;
    paused = t.pause > 0;
    if (done) break;
  }
  EXPECT_EQ(pauses, 2);  // forwards, backwards, forwards
  EXPECT_EQ(t.time, end);
  EXPECT_EQ(t.rate, 0.0f);
}

}  // namespace
}  // namespace brenvik::game::traffic
