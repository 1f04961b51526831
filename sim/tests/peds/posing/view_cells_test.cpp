#include "brenvik/sim/peds/posing/view_cells.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace brenvik::sim {
namespace {

using game::Vec3;

Vec3 unit_forward(float angle) { return {std::sin(angle), 0, std::cos(angle)}; }

// Every point asked gets the walk's answer, to the bit.
void expect_as_walk(const std::vector<PointOfView>& views, const std::vector<Vec3>& points) {
  ViewCells cells;
  cells.build(views);
  std::size_t seen = 0;
  for (const Vec3& p : points) {
    const std::optional<float> walk = nearest_seeing(views, p);
    const std::optional<float> filed = cells.nearest_seeing(p);
    ASSERT_EQ(walk.has_value(), filed.has_value()) << p.x << " " << p.y << " " << p.z;
    if (walk) {
      ASSERT_EQ(*walk, *filed) << p.x << " " << p.y << " " << p.z;
      ++seen;
    }
  }
  // The fixture's points are mostly seen by some view, so that the distances are compared.
  EXPECT_GT(seen, points.size() / 4);
}

TEST(ViewCells, ACrowdInOnePlaceGivesTheWalksNearestViewForEveryPoint) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> across(-160.0f, 160.0f), angle(0.0f, 6.2831855f), height(0.0f, 3.0f);
  std::vector<PointOfView> views;
  for (int i = 0; i < 232; ++i) views.push_back({{2800 + across(rng), 1.7f, 2800 + across(rng)}, unit_forward(angle(rng))});
  std::vector<Vec3> points;
  for (int i = 0; i < 4000; ++i) points.push_back({2800 + 1.4f * across(rng), height(rng), 2800 + 1.4f * across(rng)});
  expect_as_walk(views, points);
}

TEST(ViewCells, SparseViewsOnCellEdgesAndAtTheReachOfSightGiveTheWalksAnswer) {
  // Views on the edges of 30 m cells and points 119-121 m and a few metres off them, in every
  // direction, with negative coordinates too.
  std::vector<PointOfView> views;
  std::vector<Vec3> points;
  const float edges[] = {-90.0f, -30.0f, 0.0f, 30.0f, 60.0f, 150.0f};
  for (const float x : edges)
    for (const float z : edges) views.push_back({{x, 1.7f, z}, unit_forward(0.3f * (x + z))});
  for (const PointOfView& v : views) {
    for (const float d : {0.5f, 2.9f, 3.1f, 29.99f, 30.01f, 59.5f, 89.9f, 119.0f, 119.99f, 120.0f, 121.0f}) {
      for (int a = 0; a < 16; ++a) {
        const Vec3 f = unit_forward(0.3927f * static_cast<float>(a));
        points.push_back({v.eye.x + d * f.x, 1.0f, v.eye.z + d * f.z});
      }
    }
  }
  expect_as_walk(views, points);
}

TEST(ViewCells, EyesNotFiniteOrVeryFarAndPointsVeryFarGiveTheWalksAnswer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<PointOfView> views = {
      {{nan, 1.7f, 0}, {0, 0, 1}},        {{0, inf, 0}, {0, 0, 1}},
      {{2.0e6f, 1.7f, 2.0e6f}, {0, 0, 1}}, {{2.0e6f + 50, 1.7f, 2.0e6f}, {1, 0, 0}},
      {{5, 1.7f, 5}, {0, 0, 1}},          {{-40, 1.7f, 12}, {1, 0, 0}},
      {{3, 1.7f, 70}, {0, 0, -1}},        {{100, 1.7f, -20}, {-1, 0, 0}},
      {{9.9e5f, 1.7f, -9.9e5f}, {0, 0, -1}}, {{9.9e5f + 30, 1.7f, -9.9e5f - 80}, {0, 0, -1}},
  };
  std::vector<Vec3> points = {{2.0e6f + 60, 1, 2.0e6f + 10}, {2.0e6f + 5, 1, 2.0e6f + 30}, {nan, 1, 0},
                              {9.9e5f + 40, 1, -9.9e5f - 60}, {9.9e5f, 1, -9.9e5f - 110}};
  for (float x = -150; x <= 150; x += 7.5f)
    for (float z = -150; z <= 150; z += 7.5f) points.push_back({x, 1, z});
  expect_as_walk(views, points);
}

}  // namespace
}  // namespace brenvik::sim
