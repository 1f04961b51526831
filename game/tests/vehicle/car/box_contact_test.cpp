#include "brenvik/game/vehicle/car/box_contact.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvik::game {
namespace {

CarBox box_at(float x, float z, float axis_x = 0, float axis_z = 1, float hl = 2, float hw = 1) {
  return CarBox{x, z, axis_x, axis_z, hl, hw, 0, 1.5f, 0.5f};
}

TEST(CarBoxContact, BoxesSideBySideOverlappingAcrossTheirSides) {
  const CarBox a = box_at(1.9f, 0), b = box_at(0, 0);
  const auto c = car_box_contact(a, b);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->depth, 0.1f, 1e-5f);
  // a's side axis is (-1, 0): the normal from b toward a is +x.
  EXPECT_NEAR(c->normal.x, 1, 1e-6f);
  EXPECT_EQ(c->normal.y, 0);
  EXPECT_NEAR(c->point.x, 0.95f, 1e-5f);
  EXPECT_NEAR(c->point.y, 0.5f, 1e-6f);
  // Swapped, the normal turns round.
  EXPECT_NEAR(car_box_contact(b, a)->normal.x, -1, 1e-6f);
}

TEST(CarBoxContact, VerticalCircleAndAxisTests) {
  CarBox a = box_at(0, 0), b = box_at(0, 3.9f);
  b.bottom = a.top;  // touching extents still go on
  const auto touching = car_box_contact(a, b);
  ASSERT_TRUE(touching);
  EXPECT_NEAR(touching->depth, 0.1f, 1e-5f);
  EXPECT_NEAR(touching->normal.z, -1, 1e-6f);
  b.bottom = a.top + 0.01f;
  EXPECT_FALSE(car_box_contact(a, b));
  EXPECT_FALSE(car_box_contact(box_at(0, 0), box_at(0, 4.01f)));
  EXPECT_FALSE(car_box_contact(box_at(0, 0), box_at(10, 0)));
  // Turned 45 degrees, the corner clears the other box although the circles meet.
  const float h = std::sqrt(0.5f);
  EXPECT_FALSE(car_box_contact(box_at(0, 0, 0, 1, 1, 1), box_at(1.9f, 1.9f, h, h, 1, 1)));
}

TEST(SegmentBoxContact, WallAlongTheSideUsesTheWallNormal) {
  const CarBox box = box_at(0, 0);
  // A wall at x = 0.8 from z -5 to 5: the box reaches 0.2 m into it, from the -x side.
  const auto c = segment_box_contact(box, 0.8f, -5, 0.8f, 5);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->depth, 0.2f, 1e-5f);
  EXPECT_NEAR(c->normal_x, -1, 1e-6f);
  EXPECT_NEAR(c->point_x, 1, 1e-5f);
  EXPECT_NEAR(c->point_z, 0, 1e-5f);  // the mean of the two deepest corners
  EXPECT_FALSE(segment_box_contact(box, 1.1f, -5, 1.1f, 5));
  EXPECT_FALSE(segment_box_contact(box, 0, 0, 0, 0));
}

TEST(SegmentBoxContact, ShortWallPokingInUsesTheBoxAxis) {
  const CarBox box = box_at(0, 0);
  // A short wall piece along z reaching 0.1 m into the front end: the box axis wins.
  const auto c = segment_box_contact(box, 0.2f, 1.9f, 0.2f, 3);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->depth, 0.1f, 1e-5f);
  EXPECT_NEAR(c->normal_z, -1, 1e-6f);
  EXPECT_NEAR(c->point_z, 1.9f, 1e-5f);
}

TEST(SegmentBoxContact, CornerCutAt45DegreesPrefersTheWallUnlessABoxAxisIsShallower) {
  const CarBox box = box_at(0, 0, 0, 1, 1, 1);
  // A wall x + z = 1.8 across the corner (1, 1): 0.2 / sqrt 2 deep along the wall normal.
  const auto c = segment_box_contact(box, 3.8f, -2, -2, 3.8f);
  ASSERT_TRUE(c);
  const float h = std::sqrt(0.5f);
  EXPECT_NEAR(c->normal_x, -h, 1e-5f);
  EXPECT_NEAR(c->normal_z, -h, 1e-5f);
  EXPECT_NEAR(c->depth, 0.2f * h, 1e-5f);
  EXPECT_NEAR(c->point_x, 1, 1e-5f);
  EXPECT_NEAR(c->point_z, 1, 1e-5f);
}

}  // namespace
}  // namespace brenvik::game
