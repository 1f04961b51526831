#include "brenvik/game/peds/footway/lane_sampling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brenvik::game {
namespace {

PavementLane lane_of(std::vector<Vec3> points) {
  PavementLane lane;
  lane.lengths.push_back(0);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const float dx = points[i].x - points[i - 1].x, dy = points[i].y - points[i - 1].y,
                dz = points[i].z - points[i - 1].z;
    lane.lengths.push_back(lane.lengths.back() + std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  lane.length = lane.lengths.back();
  lane.points = std::move(points);
  return lane;
}

TEST(LaneSampling, PointAtClampsAndInterpolates) {
  // An L: 4 m along x, then a repeated point, then 6 m along z.
  const auto lane = lane_of({{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 0, 6}});
  struct Case {
    float s;
    Vec3 point, tangent;
  };
  const Case table[] = {
      {-3.0f, {0, 0, 0}, {1, 0, 0}},
      {std::numeric_limits<float>::quiet_NaN(), {0, 0, 0}, {1, 0, 0}},
      {1.0f, {1, 0, 0}, {1, 0, 0}},
      {4.0f, {4, 0, 0}, {0, 0, 1}},  // the first entry equal to s: the zero-length segment
      {7.0f, {4, 0, 3}, {0, 0, 1}},
      {10.0f, {4, 0, 6}, {0, 0, 1}},  // the very end uses the last segment
      {15.0f, {4, 0, 6}, {0, 0, 1}},
  };
  for (const auto& c : table) {
    const auto at = lane_point_at(lane, c.s);
    EXPECT_EQ(at.point, c.point) << c.s;
    EXPECT_EQ(at.tangent, c.tangent) << c.s;
  }
  // Exactly at a point's arc length gives that point, with the direction of the segment it starts.
  const auto slanted = lane_of({{0, 0, 0}, {3, 4, 0}, {3, 4, 10}});
  EXPECT_EQ(lane_point_at(slanted, 5.0f).point, (Vec3{3, 4, 0}));
  EXPECT_EQ(lane_point_at(slanted, 5.0f).tangent, (Vec3{0, 0, 1}));
  EXPECT_EQ(lane_point_at(slanted, 2.5f).tangent, (Vec3{0.6f, 0.8f, 0}));
}

TEST(LaneSampling, ProjectFindsTheNearestHorizontalPoint) {
  const auto straight = lane_of({{0, 0, 0}, {10, 0, 0}});
  struct Case {
    float x, z, s, distance;
  };
  const Case table[] = {
      {5, 3, 5, 3},     // beside the middle
      {13, 4, 10, 5},   // beyond the end: the end point
      {-6, -8, 0, 10},  // before the start
  };
  for (const auto& c : table) {
    const auto p = lane_project(straight, c.x, c.z);
    EXPECT_FLOAT_EQ(p.s, c.s) << c.x;
    EXPECT_FLOAT_EQ(p.distance, c.distance) << c.x;
  }
  // Height plays no part, and of two equally near segments the earlier wins.
  const auto raised = lane_of({{0, 5, 0}, {10, 5, 0}, {10, 5, 10}});
  EXPECT_FLOAT_EQ(lane_project(raised, 12, -2).s, 10.0f);
  const auto hairpin = lane_of({{0, 0, 1}, {10, 0, 1}, {10, 0, -1}, {0, 0, -1}});
  const auto p = lane_project(hairpin, 5, 0);
  EXPECT_FLOAT_EQ(p.s, 5.0f);
  EXPECT_FLOAT_EQ(p.distance, 1.0f);
  // A single point: s 0 at the largest finite distance.
  const auto single = lane_of({{1, 2, 3}});
  EXPECT_EQ(lane_project(single, 0, 0).distance, std::numeric_limits<float>::max());
  EXPECT_EQ(lane_point_at(single, 4.0f).point, (Vec3{1, 2, 3}));
}

TEST(LaneSamplingDeathTest, ALaneWithoutPointsStops) {
  EXPECT_DEATH(lane_point_at(PavementLane{}, 0.0f), "lanes have points");
  EXPECT_DEATH(lane_project(PavementLane{}, 0.0f, 0.0f), "lanes have points");
}

}  // namespace
}  // namespace brenvik::game
