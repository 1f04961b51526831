#include "brenvik/game/traffic/contacts/collider_circles.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvik::game {
namespace {

// A box `sx` by `sz` metres (and 2 m tall) standing on y = 0 at (cx, cz), axis-aligned.
Collider box(float cx, float cz, float sx, float sz, std::uint8_t kind, bool solid = true) {
  Collider c;
  c.flags = solid ? 1 : 0;
  c.kind = kind;
  c.placement = {sx, 0, 0, 0, 0, 2, 0, 0, 0, 0, sz, 0, cx, 1, cz, 1};
  return c;
}

TEST(ColliderCircles, CoversABoxWithARowAlongItsLongerEdge) {
  std::vector<ColliderCircle> out;
  collider_circles(box(10, 20, 1, 3.5f, 1), out);  // w 3.5 along z, a 1: ceil(3.5) = 4 circles
  ASSERT_EQ(out.size(), 4u);
  const float r = std::sqrt(0.4375f * 0.4375f + 0.25f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_FLOAT_EQ(out[i].x, 10.0f);
    EXPECT_FLOAT_EQ(out[i].z, 20.0f - 1.75f + (i + 0.5f) * 0.875f);
    EXPECT_FLOAT_EQ(out[i].y, 0.0f);  // the bottom face
    EXPECT_FLOAT_EQ(out[i].radius, r);
  }
  out.clear();
  collider_circles(box(0, 0, 6, 0.2f, 6), out);  // thin along x: a is taken as at least 0.5 m
  ASSERT_EQ(out.size(), 12u);
  EXPECT_FLOAT_EQ(out.front().x, -2.75f);
  EXPECT_FLOAT_EQ(out.front().z, 0.0f);
  out.clear();
  collider_circles(box(0, 0, 0.3f, 0.3f, 5), out);  // a small zone: one circle
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].radius, std::sqrt(0.15f * 0.15f * 2));
}

TEST(ColliderCircles, SkipsBoxesThatAreNotSolidAndWidensPosts) {
  std::vector<ColliderCircle> out;
  for (std::uint8_t kind : {1, 4, 5, 6}) collider_circles(box(0, 0, 2, 2, kind, false), out);
  EXPECT_TRUE(out.empty());
  Collider post;
  post.kind = 3;
  post.position = {1, 2, 3};
  post.radius = 0.2f;
  collider_circles(post, out);  // posts count whether solid or not
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (ColliderCircle{1, 2, 3, 0.2f + 0.15f}));
}

TEST(ColliderCircles, BoundsTheRowOfAnAbsurdlyLongObject) {
  std::vector<ColliderCircle> out;
  collider_circles(box(0, 0, 0.1f, 5e7f, 1), out);
  EXPECT_EQ(out.size(), max_collider_circles);
  out.clear();
  collider_circles(box(0, 0, NAN, 3, 1), out);
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace
}  // namespace brenvik::game
