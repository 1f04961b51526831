#include "brenvik/game/path/trail.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brenvik::game {
namespace {

TEST(Trail, PushPutsFarPointsInFrontAndKeepsTheRule) {
  Trail trail;
  trail_push(trail, {0, 0, 0}, 10.0f);
  trail_push(trail, {0.2f, 0, 0}, 10.0f);  // too near: only re-trims
  EXPECT_EQ(trail.points, (std::vector<Vec3>{{0, 0, 0}}));
  for (int i = 1; i <= 5; ++i) trail_push(trail, {static_cast<float>(i), 0, 0}, 10.0f);
  EXPECT_EQ(trail.points.size(), 6u);
  EXPECT_EQ(trail.points.front(), (Vec3{5, 0, 0}));
  // keep 2.5: the sum passes 2.75 at the fourth point (3 m), which stays.
  trail_push(trail, {5.1f, 0, 0}, 2.5f);
  EXPECT_EQ(trail.points, (std::vector<Vec3>{{5, 0, 0}, {4, 0, 0}, {3, 0, 0}, {2, 0, 0}}));
  // keep 0: the cut comes after the second point.
  trail_push(trail, {6, 0, 0}, 0.0f);
  EXPECT_EQ(trail.points, (std::vector<Vec3>{{6, 0, 0}, {5, 0, 0}}));
}

TEST(Trail, PushRefusesNonFinitePositionsAndHoldsAtMost64Points) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  Trail trail;
  trail_push(trail, {1, 0, 0}, 1000.0f);
  for (const Vec3 bad : {Vec3{nan, 0, 0}, Vec3{0, inf, 0}, Vec3{0, 0, -inf}}) {
    trail_push(trail, bad, 1000.0f);
    EXPECT_EQ(trail.points, (std::vector<Vec3>{{1, 0, 0}}));
  }
  for (int i = 0; i < 500; ++i) trail_push(trail, {static_cast<float>(i), 0, 1}, 1e9f);
  EXPECT_EQ(trail.points.size(), trail_capacity);
  EXPECT_EQ(trail.points.front(), (Vec3{499, 0, 1}));
  EXPECT_EQ(trail.points.back(), (Vec3{436, 0, 1}));
  // A NaN keep never cuts by length; the cap still holds.
  trail_push(trail, {1000, 0, 0}, nan);
  EXPECT_EQ(trail.points.size(), trail_capacity);
}

TEST(Trail, PointAtWalksBackAlongTheTrail) {
  Trail trail;
  trail.points = {{0, 0, 2}, {0, 0, 2.00001f}, {3, 0, 2}};  // newest first; the second is skipped
  const Vec3 start{0, 0, 0}, forward{0, 0, -1};
  struct Case {
    float distance;
    Vec3 point;
  };
  const Case table[] = {
      {1.0f, {0, 0, 1}},
      {2.0f, {0, 0, 2}},
      {3.5f, {1.5f, 0, 2}},
      {7.0f, {5, 0, 2}},  // past the end: on in the last direction
  };
  for (const auto& c : table) {
    const Vec3 p = trail_point_at(trail, start, forward, c.distance);
    EXPECT_NEAR(p.x, c.point.x, 1e-5f) << c.distance;
    EXPECT_NEAR(p.y, c.point.y, 1e-5f) << c.distance;
    EXPECT_NEAR(p.z, c.point.z, 1e-4f) << c.distance;
  }
  EXPECT_EQ(trail_point_at(Trail{}, start, forward, 4.0f), (Vec3{0, 0, -4}));
}

}  // namespace
}  // namespace brenvik::game
