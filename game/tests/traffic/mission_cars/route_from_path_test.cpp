#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brenvik/game/traffic/mission_cars/mission_cars.hpp"

namespace brenvik::game::traffic {
namespace {

// Five points 10 m apart along +x: progress 0, 0.25, 0.5, 0.75, 1.
std::vector<Vec3> line_points() { return {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}}; }

const std::vector<float>& speeds_of(const PathRoute& r) { return std::get<SpeedProfile>(r.route.guide).speeds; }

TEST(RouteFromPath, WithoutSpeedEventsEveryPointGetsTheCruiseSpeed) {
  const auto points = line_points();
  const PathRoute r = route_from_path(points, 0, {1, 0, 0}, {}, 3.0f, 9.0f);
  ASSERT_EQ(r.route.points.size(), 5u);
  EXPECT_EQ(r.route.points[0], (Vec3{1, 0, 0}));  // the start replaces the first point
  EXPECT_EQ(r.route.points[4], (Vec3{40, 0, 0}));
  EXPECT_FALSE(r.ends_with_stop);
  for (float s : speeds_of(r)) EXPECT_FLOAT_EQ(s, 9.0f);
}

TEST(RouteFromPath, ASlowCruiseSpeedIsRaisedToHalfAMetreASecond) {
  const auto points = line_points();
  const PathRoute r = route_from_path(points, 0, points[0], {}, 0.1f, 0.1f);
  for (float s : speeds_of(r)) EXPECT_FLOAT_EQ(s, 0.5f);
}

TEST(RouteFromPath, ASpeedChangeAcceleratesEvenlyBetweenRecords) {
  const auto points = line_points();
  // 20 m/s from progress 0.5 (20 m along); start at 10 m/s.
  const std::vector<MissionPathEvent> events{{0.5f, mission_code::speed, 2000.0f}};
  const PathRoute r = route_from_path(points, 0, points[0], events, 10.0f, 15.0f);
  ASSERT_EQ(speeds_of(r).size(), 5u);
  // Entry 0 looks at entry 1 (10 m): between (0, 10) and (20, 20): sqrt(100 + 300 * 10 / 20).
  EXPECT_NEAR(speeds_of(r)[0], std::sqrt(250.0f), 1e-4);
  // Entry 1 looks at 20 m: no pair lies beyond, so the last pair's speed.
  EXPECT_FLOAT_EQ(speeds_of(r)[1], 20.0f);
  EXPECT_FLOAT_EQ(speeds_of(r)[4], 20.0f);
}

TEST(RouteFromPath, AStopEndsTheRouteAtItsPoint) {
  const auto points = line_points();
  // A stop at progress 0.6 lies 4 m past the third point; a later speed event is not used.
  const std::vector<MissionPathEvent> events{{0.6f, mission_code::speed, 0.0f}, {0.8f, mission_code::speed, 900.0f}};
  const PathRoute r = route_from_path(points, 0, points[0], events, 5.0f, 8.0f);
  EXPECT_TRUE(r.ends_with_stop);
  ASSERT_EQ(r.route.points.size(), 4u);
  EXPECT_NEAR(r.route.points[3].x, 24.0f, 1e-4);
  // Every target stays at least 0.5 m/s, the last slows to the floor at the stop.
  const auto& s = speeds_of(r);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_FLOAT_EQ(s[3], 0.5f);
  EXPECT_NEAR(s[0], std::sqrt(25.0f - 25.0f * 10.0f / 24.0f), 1e-4);
  for (float v : s) EXPECT_GE(v, 0.5f);
}

TEST(RouteFromPath, ANegativeSpeedCountsAsAStop) {
  const auto points = line_points();
  const std::vector<MissionPathEvent> events{{0.25f, mission_code::speed, -300.0f}};
  const PathRoute r = route_from_path(points, 0, points[0], events, 5.0f, 8.0f);
  EXPECT_TRUE(r.ends_with_stop);
  ASSERT_EQ(r.route.points.size(), 2u);
  EXPECT_NEAR(r.route.points[1].x, 10.0f, 1e-4);
}

TEST(RouteFromPath, AStartIndexSkipsThePointsBehind) {
  const auto points = line_points();
  // Events at or before the start's progress are not speed records.
  const std::vector<MissionPathEvent> events{{0.5f, mission_code::speed, 0.0f}};
  const PathRoute r = route_from_path(points, 2, {21, 0, 0}, events, 5.0f, 8.0f);
  EXPECT_FALSE(r.ends_with_stop);
  ASSERT_EQ(r.route.points.size(), 3u);
  EXPECT_EQ(r.route.points[0], (Vec3{21, 0, 0}));
  EXPECT_EQ(r.route.points[1], (Vec3{30, 0, 0}));
}

}  // namespace
TEST(RouteFromPath, ALongPathWithASpeedEventAtEveryPointCostsInProportionToItsSize) {
  // 40,001 points a metre apart and 40,000 speed events: looking up each event's place and each
  // point's speed by walking the lists took 40,000 x 40,000 steps; in path order they bisect.
  constexpr std::size_t n = 40'001;
  std::vector<Vec3> points;
  for (std::size_t k = 0; k < n; ++k) points.push_back({static_cast<float>(k), 0, 0});
  std::vector<MissionPathEvent> events;
  for (std::size_t k = 1; k < n; ++k)
    events.push_back({(static_cast<float>(k) - 0.5f) / static_cast<float>(n - 1), mission_code::speed, 1200.0f});
  const PathRoute r = route_from_path(points, 0, points[0], events, 12.0f, 20.0f);
  EXPECT_FALSE(r.ends_with_stop);
  const auto& s = speeds_of(r);
  ASSERT_EQ(s.size(), n);
  for (std::size_t k = 0; k < n; k += 997) EXPECT_NEAR(s[k], 12.0f, 1e-3f) << k;
  EXPECT_NEAR(s.back(), 12.0f, 1e-3f);
}

}  // namespace brenvik::game::traffic
