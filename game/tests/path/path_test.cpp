#include "brenvik/game/path/path.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvik::game {
namespace {

Path path_of(std::vector<Vec3> points) {
  Path path;
  path.points = std::move(points);
  path.lengths.assign(path.points.size(), 0.0f);
  for (std::size_t i = 1; i < path.points.size(); ++i) {
    const float dx = path.points[i].x - path.points[i - 1].x, dy = path.points[i].y - path.points[i - 1].y,
                dz = path.points[i].z - path.points[i - 1].z;
    path.lengths[i] = path.lengths[i - 1] + std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  return path;
}

TEST(Path, SampleClampsAndInterpolates) {
  const auto path = path_of({{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 3, 0}});
  struct Case {
    float distance;
    Vec3 position, direction;
  };
  const Case table[] = {
      {-1.0f, {0, 0, 0}, {1, 0, 0}},
      {1.0f, {1, 0, 0}, {1, 0, 0}},
      {4.0f, {4, 0, 0}, {0, 1, 0}},  // past the zero-length segment to the one whose end passes 4
      {5.5f, {4, 1.5f, 0}, {0, 1, 0}},
      {9.0f, {4, 3, 0}, {0, 1, 0}},
  };
  for (const auto& c : table) {
    const auto s = path_sample(path, c.distance);
    EXPECT_EQ(s.position, c.position) << c.distance;
    EXPECT_EQ(s.direction, c.direction) << c.distance;
  }
  EXPECT_EQ(path_sample(path_of({{1, 2, 3}}), 5.0f).position, (Vec3{1, 2, 3}));
  EXPECT_EQ(path_sample(path_of({{1, 2, 3}}), 5.0f).direction, (Vec3{}));
  EXPECT_EQ(path_sample(Path{}, 5.0f).position, (Vec3{}));
  // A path that is one zero-length segment: its end point, no direction.
  const auto still = path_sample(path_of({{1, 1, 1}, {1, 1, 1}}), 0.0f);
  EXPECT_EQ(still.position, (Vec3{1, 1, 1}));
  EXPECT_EQ(still.direction, (Vec3{}));
}

TEST(Path, TruncateCutsAtTheDistance) {
  auto path = path_of({{0, 0, 0}, {4, 0, 0}, {4, 0, 6}});
  auto whole = path;
  path_truncate(whole, 10.0f);
  EXPECT_EQ(whole.points, path.points);
  path_truncate(whole, 50.0f);
  EXPECT_EQ(whole.points.size(), 3u);

  auto cut = path;
  path_truncate(cut, 7.0f);
  EXPECT_EQ(cut.points, (std::vector<Vec3>{{0, 0, 0}, {4, 0, 0}, {4, 0, 3}}));
  EXPECT_EQ(cut.lengths, (std::vector<float>{0, 4, 7}));

  auto at_point = path;
  path_truncate(at_point, 4.0f);  // the point at exactly 4 is not below it: replaced by the cut
  EXPECT_EQ(at_point.points, (std::vector<Vec3>{{0, 0, 0}, {4, 0, 0}}));
  EXPECT_EQ(at_point.lengths, (std::vector<float>{0, 4}));

  auto start = path;
  path_truncate(start, 0.0f);
  EXPECT_EQ(start.points, (std::vector<Vec3>{{0, 0, 0}}));
  EXPECT_EQ(start.lengths, (std::vector<float>{0}));
}

TEST(Path, FromPointsIsACatmullRomCurveThroughThem) {
  const std::vector<Vec3> three = {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}};
  const auto path = path_from_points(three);
  ASSERT_EQ(path.points.size(), 25u);
  ASSERT_EQ(path.lengths.size(), 25u);
  EXPECT_EQ(path.points[0], three[0]);
  EXPECT_EQ(path.points[12], three[1]);
  EXPECT_EQ(path.points[24], three[2]);
  EXPECT_EQ(path.lengths[0], 0.0f);
  for (std::size_t i = 1; i < 25; ++i) EXPECT_GT(path.lengths[i], path.lengths[i - 1]);
  // Through the corner the curve swings out a little past the two chords (20 m) on both spans:
  // the second span's samples bulge beyond x = 10, the first span's below z = 0.
  EXPECT_GT(path.lengths.back(), 20.0f);
  EXPECT_LT(path.lengths.back(), 21.0f);
  EXPECT_GT(path.points[18].x, 10.0f);
  EXPECT_LT(path.points[6].z, 0.0f);
  // A straight run of evenly spaced points stays on its line.
  const std::vector<Vec3> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  for (const auto& p : path_from_points(line).points) {
    EXPECT_NEAR(p.y, 0.0f, 1e-6f);
    EXPECT_NEAR(p.z, 0.0f, 1e-6f);
  }
  EXPECT_NEAR(path_from_points(line).points[6].x, 0.5f, 1e-5f);
}

TEST(Path, FromPointsDropsNearDuplicates) {
  const std::vector<Vec3> two_equal = {{1, 2, 3}, {1, 2, 3}};
  const auto one = path_from_points(two_equal);
  EXPECT_EQ(one.points, (std::vector<Vec3>{{1, 2, 3}}));
  EXPECT_EQ(one.lengths, (std::vector<float>{0}));
  EXPECT_EQ(path_from_points({}).points, (std::vector<Vec3>{{0, 0, 0}}));
  const std::vector<Vec3> near = {{0, 0, 0}, {0.00005f, 0, 0}, {5, 0, 0}};
  EXPECT_EQ(path_from_points(near).points.size(), 13u);
}

}  // namespace
}  // namespace brenvik::game
