/*
 * Holds ViewCells to the answers of the free function nearest_seeing, which is handed the whole
 * list of views for every point and serves as the reference. Each test fills a list of views and a
 * list of points and gives both to expect_as_walk, which builds the cells once and then asks both
 * sides about each point. The tests differ only in where the eyes and points lie: a dense crowd,
 * cell edges and the limit of sight, extreme or non-finite coordinates, and a few views far apart.
 */
#include "brenvik/sim/peds/posing/view_cells.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace brenvik::sim {
namespace {

using game::Vec3;

// A unit vector in the xz plane: angle 0 looks along +z and a quarter turn looks along +x.
Vec3 unit_forward(float angle) { return {std::sin(angle), 0, std::cos(angle)}; }

// Every point asked gets the walk's answer, to the bit.
void expect_as_walk(const std::vector<PointOfView>& views, const std::vector<Vec3>& points) {
  ViewCells cells;
  cells.build(views);
  std::size_t seen = 0;
  for (const Vec3& p : points) {
    const std::optional<float> walk = nearest_seeing(views, p);
    const std::optional<float> filed = cells.nearest_seeing(p);
    // Both sides must agree on whether the point is seen at all before either value is read. A
    // failed ASSERT leaves only this helper, so the calling test still runs its next lines.
    ASSERT_EQ(walk.has_value(), filed.has_value()) << p.x << " " << p.y << " " << p.z;
    if (walk) {
      // ASSERT_EQ compares floats without tolerance, so the cells must reach the very same float
      // and not merely a close one.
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
  // Braced lists evaluate left to right, so x, z and angle are drawn from rng in a fixed order;
  // plain function arguments would not promise that.
  for (int i = 0; i < 232; ++i) views.push_back({{2800 + across(rng), 1.7f, 2800 + across(rng)}, unit_forward(angle(rng))});
  std::vector<Vec3> points;
  // Points reach 1.4 * 160 = 224 m from the centre on each axis while eyes stop at 160 m, so some
  // points lie outside the crowd.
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
      // Sixteen steps of 0.3927 rad, about a sixteenth of a full turn, go once round each eye.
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
  // Eyes not filed beside filed ones.
  std::vector<PointOfView> views = {
      {{nan, 1.7f, 0}, {0, 0, 1}},         {{0, inf, 0}, {0, 0, 1}},
      {{2.0e6f, 1.7f, 2.0e6f}, {0, 0, 1}}, {{2.0e6f + 50, 1.7f, 2.0e6f}, {1, 0, 0}},
      {{5, 1.7f, 5}, {0, 0, 1}},           {{-40, 1.7f, 12}, {1, 0, 0}},
      {{3, 1.7f, 70}, {0, 0, -1}},         {{100, 1.7f, -20}, {-1, 0, 0}},
      {{-60, 1.7f, -90}, {0, 0, 1}},       {{20, 1.7f, 30}, {-1, 0, 0}},
  };
  // The first two points lie near the eyes two million metres out, where a float still resolves
  // 0.125 m, so these offsets are exact.
  std::vector<Vec3> points = {{2.0e6f + 60, 1, 2.0e6f + 10}, {2.0e6f + 5, 1, 2.0e6f + 30}, {nan, 1, 0}};
  for (float x = -150; x <= 150; x += 7.5f)
    for (float z = -150; z <= 150; z += 7.5f) points.push_back({x, 1, z});
  expect_as_walk(views, points);

  // A crowd near the largest filed coordinates.
  std::vector<PointOfView> far_out;
  // x runs from 999800 to 1000047 and crosses 1.0e6 within the crowd: i = 15 gives 999995 and i =
  // 16 gives 1000008.
  for (int i = 0; i < 20; ++i)
    far_out.push_back({{9.998e5f + 13.0f * static_cast<float>(i), 1.7f, -9.9e5f - 7.0f * static_cast<float>(i % 7)},
                       unit_forward(0.9f * static_cast<float>(i))});
  // Eyes just past the filed coordinates, looking back at points within them.
  for (int i = 0; i < 4; ++i)
    far_out.push_back({{1.0e6f + 8.0f, 1.7f, -9.9e5f - 40.0f * static_cast<float>(i)}, {-1, 0, 0}});
  std::vector<Vec3> far_points;
  for (float x = -150; x <= 400; x += 9.5f)
    for (float z = -200; z <= 150; z += 9.5f) far_points.push_back({9.998e5f + x, 1, -9.9e5f + z});
  expect_as_walk(far_out, far_points);
}

TEST(ViewCells, ViewsSpreadOverTooManyCellsGiveTheWalksAnswer) {
  std::vector<PointOfView> views;
  // Even views stand at x = 0, odd ones at x = 9000, and z climbs to 9500. At 30 m a cell that box
  // is about 300 by 317 cells for twenty views.
  for (int i = 0; i < 20; ++i)
    views.push_back({{9000.0f * static_cast<float>(i % 2), 1.7f, 500.0f * static_cast<float>(i)}, unit_forward(0.5f * static_cast<float>(i))});
  std::vector<Vec3> points;
  for (const PointOfView& v : views)
    for (int a = 0; a < 32; ++a) points.push_back({v.eye.x + 1.5f * static_cast<float>(a) * std::sin(0.7f * static_cast<float>(a)), 0, v.eye.z + 2.0f * static_cast<float>(a)});
  expect_as_walk(views, points);
}

}  // namespace
}  // namespace brenvik::sim
