/*
 * Checks how a wall triangle is reduced to a line segment on the ground plane plus a lowest and
 * highest height, and when it yields nothing. The helper takes the normal separately from the
 * vertices, so a case can pair a triangle with a normal that does not match it.
 */
#include "brenvik/game/traffic/contacts/cross_section.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvik::game {
namespace {

WallContact triangle(Vec3 a, Vec3 b, Vec3 c, Vec3 normal) {
  WallContact t;
  t.kind = 1;
  t.vertices = {a, b, c};
  t.normal = normal;
  return t;
}

TEST(TriangleCrossSection, AVerticalWallGivesItsTraceAndHeights) {
  // A wall in the plane x = 5 from z = -1 to 3, y 0..2.
  const auto s = triangle_cross_section(triangle({5, 0, -1}, {5, 2, 3}, {5, 0.5f, 3}, {-1, 0, 0}));
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->start_x, 5, 1e-6f);
  EXPECT_NEAR(s->end_x, 5, 1e-6f);
  // The test leaves open which end is the start, so the ends are sorted before comparing.
  EXPECT_NEAR(std::fmin(s->start_z, s->end_z), -1, 1e-6f);
  EXPECT_NEAR(std::fmax(s->start_z, s->end_z), 3, 1e-6f);
  EXPECT_EQ(s->lowest, 0);
  EXPECT_EQ(s->highest, 2);
}

TEST(TriangleCrossSection, SlantedWallsTraceOnTheirMeanOffset) {
  const float h = std::sqrt(0.5f);
  // A wall along x + z = 2 whose vertices stand a little off the plane.
  const auto s = triangle_cross_section(triangle({2, 0, 0}, {0, 1, 2.03f}, {1, 3, 1}, {h, 0, h}));
  ASSERT_TRUE(s);
  // The offsets along the normal are 2h, 2.03h and 2h, so both ends must lie at 2.01h, about
  // 1.421.
  const float k = (2 * h + 2.03f * h + 2 * h) / 3;
  EXPECT_NEAR((s->start_x + s->start_z) * h, k, 1e-5f);
  EXPECT_NEAR((s->end_x + s->end_z) * h, k, 1e-5f);
  EXPECT_EQ(s->highest, 3);
}

TEST(TriangleCrossSection, FlatDegenerateAndShortTrianglesHaveNone) {
  EXPECT_FALSE(triangle_cross_section(triangle({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0})));
  // A normal with y = 0.61 is already too flat, while 0.6 on the next line still passes.
  EXPECT_FALSE(triangle_cross_section(triangle({0, 0, 0}, {1, 0.5f, 0}, {0, 0, 1}, {0, 0.61f, 0.79f})));
  EXPECT_TRUE(triangle_cross_section(triangle({0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0.6f, 0.8f})));
  // Seen from above this wall is 0.5 mm long, and its 2 m of height does not make up for that.
  EXPECT_FALSE(triangle_cross_section(triangle({5, 0, 1}, {5, 2, 1.0005f}, {5, 1, 1}, {-1, 0, 0})));
  EXPECT_FALSE(triangle_cross_section(triangle({5, 0, 1}, {5, 2, 2}, {5, 1, 1}, {0, 0, 0})));
  EXPECT_FALSE(triangle_cross_section(triangle({5, 0, 1}, {5, 2, 2}, {5, 1, 1}, {NAN, 0, 0})));
}

}  // namespace
}  // namespace brenvik::game
