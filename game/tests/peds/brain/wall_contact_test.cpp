#include "brenvik/game/peds/brain/wall_contact.hpp"

#include <gtest/gtest.h>

namespace brenvik::game {
namespace {

// A wall in the plane x = 0 from z -5 to 5 and y 0 to 3, its face normal along +x.
WallContact wall_x0() {
  WallContact w;
  w.kind = 1;
  w.vertices = {Vec3{0, 0, -5}, Vec3{0, 3, 5}, Vec3{0, 0, 5}};
  w.normal = {2, 0, 0};  // not unit length
  return w;
}

TEST(WallContact, ClosestPointRegions) {
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 0, 1};
  const std::vector<std::pair<Vec3, Vec3>> cases = {
      {{-1, 0, -1}, a}, {{2, 0, -1}, b}, {{-1, 0, 2}, c}, {{0.5f, 1, -1}, {0.5f, 0, 0}},
      {{-1, 0, 0.5f}, {0, 0, 0.5f}}, {{1, 0, 1}, {0.5f, 0, 0.5f}}, {{0.2f, 5, 0.2f}, {0.2f, 0, 0.2f}},
  };
  for (const auto& [p, want] : cases) {
    const Vec3 got = closest_point_on_triangle(p, a, b, c);
    EXPECT_NEAR(got.x, want.x, 1e-6f);
    EXPECT_NEAR(got.y, want.y, 1e-6f);
    EXPECT_NEAR(got.z, want.z, 1e-6f);
  }
  // A degenerate triangle: the nearest point of its edges.
  const Vec3 got = closest_point_on_triangle({0.5f, 1, 0}, a, b, {2, 0, 0});
  EXPECT_NEAR(got.x, 0.5f, 1e-6f);
  EXPECT_EQ(closest_point_on_segment({3, 3, 3}, a, a), a);
  EXPECT_EQ(nearer_point({0, 0, 0}, {1, 0, 0}, {-1, 0, 0}), (Vec3{1, 0, 0}));
}

TEST(WallContact, SphereNearTheFaceIsPushedOut) {
  const auto contact = segment_contact({0.2f, 1, 0}, {0.2f, 1, 0}, 0.3f, wall_x0());
  ASSERT_TRUE(contact);
  EXPECT_NEAR(contact->normal.x, 1.0f, 1e-6f);
  EXPECT_NEAR(contact->depth, 0.1f, 1e-6f);
  EXPECT_FALSE(segment_contact({0.4f, 1, 0}, {0.4f, 1, 0}, 0.3f, wall_x0()));
}

TEST(WallContact, SphereThatPassedThroughGoesBackToItsSide) {
  const auto contact = segment_contact({0.5f, 1, 0}, {-0.2f, 1, 0}, 0.3f, wall_x0());
  ASSERT_TRUE(contact);
  EXPECT_NEAR(contact->normal.x, 1.0f, 1e-6f);  // the side it came from
  EXPECT_NEAR(contact->depth, 0.5f, 1e-6f);     // radius plus the distance past the plane
  // From the other side the normal turns.
  const auto back = segment_contact({-0.5f, 1, 0}, {0.1f, 1, 0}, 0.3f, wall_x0());
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->normal.x, -1.0f, 1e-6f);
  // Passing beside the triangle is not a crossing.
  EXPECT_FALSE(segment_contact({0.5f, 1, 9}, {-0.5f, 1, 9}, 0.3f, wall_x0()));
}

TEST(WallContact, CentreOnTheFaceUsesTheFaceNormalOrNothing) {
  const auto on = segment_contact({0.5f, 1, 0}, {0, 1, 0}, 0.3f, wall_x0());
  ASSERT_TRUE(on);
  EXPECT_NEAR(on->normal.x, 1.0f, 1e-6f);
  EXPECT_NEAR(on->depth, 0.3f, 1e-6f);
  WallContact flat = wall_x0();
  flat.normal = {0, 0, 0};
  EXPECT_FALSE(segment_contact({0, 1, 0}, {0, 1, 0}, 0.3f, flat));
}

TEST(WallContact, SegmentTriangleHit) {
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 0, 1};
  EXPECT_NEAR(*segment_triangle_hit({0.2f, 1, 0.2f}, {0, -2, 0}, a, b, c), 0.5f, 1e-6f);
  EXPECT_FALSE(segment_triangle_hit({0.2f, 1, 0.2f}, {0, 2, 0}, a, b, c));
  EXPECT_FALSE(segment_triangle_hit({2, 1, 2}, {0, -2, 0}, a, b, c));
  EXPECT_FALSE(segment_triangle_hit({0.2f, 1, 0.2f}, {1, 0, 0}, a, b, c));  // parallel
}

}  // namespace
}  // namespace brenvik::game
