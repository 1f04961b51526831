#include "brenvik/game/combat/hitbox/solid_body.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

namespace brenvik::game {
namespace {

// A triangle in the plane x = at, covering y and z from -1 to 1 around the axis.
ShapeTriangle wall_triangle(float at, std::uint8_t solid, std::uint8_t part, std::uint8_t marker = 0) {
  ShapeTriangle t;
  t.tag[0] = solid;
  t.tag[1] = part;
  t.tag[2] = marker;
  t.corner = {at, -1, -1};
  t.edge1 = {0, 3, 0};
  t.edge2 = {0, 0, 3};
  return t;
}

SolidBody body_of(std::vector<ShapeTriangle> triangles, glm::mat4 transform = glm::mat4(1.0f)) {
  SolidBody b;
  b.transform = transform;
  b.shape = std::make_shared<const BodyShape>(make_body_shape(std::move(triangles)));
  return b;
}

TEST(RayTriangle, MiddleParallelAndBehind) {
  const ShapeTriangle t = wall_triangle(2, 0, 0);
  const auto hit = ray_triangle({0, 0, 0}, {1, 0, 0}, t);
  ASSERT_TRUE(hit);
  EXPECT_FLOAT_EQ(*hit, 2);
  EXPECT_FALSE(ray_triangle({0, 0, 0}, {0, 1, 0}, t));   // parallel to its plane
  EXPECT_FALSE(ray_triangle({3, 0, 0}, {1, 0, 0}, t));   // it lies behind the origin
  EXPECT_FALSE(ray_triangle({0, 5, 5}, {1, 0, 0}, t));   // beside it
}

TEST(SolidBody, ShooterInsideTheGrownBoxNeverHits) {
  const SolidBody b = body_of({wall_triangle(2, 0, 0), wall_triangle(2.5f, 1, 0)});
  EXPECT_TRUE(body_ray_cast(b, {0, 0, 0}, {1, 0, 0}, 10));
  EXPECT_FALSE(body_ray_cast(b, {1.75f, 0, 0}, {1, 0, 0}, 10));
  EXPECT_FALSE(body_segment_cast(b, {1.75f, 0, 0}, {1, 0, 0}, 0, 10));
}

TEST(SolidBody, SegmentCastsFindTheWallWithinTheirPiece) {
  const SolidBody b = body_of({wall_triangle(7, 1, 0, 42)});
  EXPECT_FALSE(body_segment_cast(b, {0, 0, 0}, {1, 0, 0}, 5, 5));
  EXPECT_FALSE(body_segment_cast(b, {0, 0, 0}, {1, 0, 0}, 0, 6.5f));
  const auto hit = body_segment_cast(b, {0, 0, 0}, {1, 0, 0}, 0, 10);
  ASSERT_TRUE(hit);
  EXPECT_FLOAT_EQ(hit->distance, 7);
  EXPECT_EQ(hit->tag[2], 42);
  EXPECT_FLOAT_EQ(hit->normal.x, -1);
  const auto later = body_segment_cast(b, {0, 0, 0}, {1, 0, 0}, 3, 10);
  ASSERT_TRUE(later);
  EXPECT_FLOAT_EQ(later->distance, 7);
  EXPECT_FLOAT_EQ(later->point.x, 7);
}

TEST(SolidBody, PartFlagsChooseThePassThroughTriangles) {
  struct Case {
    std::uint8_t part;
    std::uint8_t flag;
    float want;  // 0: the solid wall behind
  };
  // A pass-through triangle of `part` at 4 in front of a solid one at 7.
  const Case cases[] = {{2, 0, 4}, {2, 1, 7}, {20, 0, 4}, {200, 0, 4}};  // parts of 16 and more read flag 0
  for (const Case& c : cases) {
    SolidBody b = body_of({wall_triangle(4, 0, c.part), wall_triangle(7, 1, c.part)});
    if (c.part < body_part_flag_count) b.part_flags[c.part] = c.flag;
    const auto hit = body_segment_cast(b, {0, 0, 0}, {1, 0, 0}, 0, 10);
    ASSERT_TRUE(hit);
    EXPECT_FLOAT_EQ(hit->distance, c.want) << int(c.part);
  }
}

TEST(SolidBody, RayCastsOnlyTestPartZerosPassThroughTriangles) {
  SolidBody b = body_of({wall_triangle(7, 1, 0), wall_triangle(5, 0, 1), wall_triangle(6, 0, 0)});
  const auto hit = body_ray_cast(b, {0, 0, 0}, {1, 0, 0}, 10);
  ASSERT_TRUE(hit);
  EXPECT_FLOAT_EQ(hit->distance, 6);
  EXPECT_FALSE(body_ray_cast(b, {0, 0, 0}, {1, 0, 0}, 5.9f));
  EXPECT_FALSE(body_ray_cast(b, {0, 0, 0}, {1, 0, 0}, 0));
  EXPECT_FALSE(body_part0_cast(b, {0, 0, 0}, {1, 0, 0}, 10));  // part-0 flag bit 0 clear
  b.part_flags[0] = 1;
  const auto part0 = body_part0_cast(b, {0, 0, 0}, {1, 0, 0}, 10);
  ASSERT_TRUE(part0);
  EXPECT_FLOAT_EQ(part0->distance, 6);
}

TEST(SolidBody, ScaledBodiesReportWorldDistances) {
  // Scaled by 2 and moved 1 m along x: the local wall at 3 stands at 7 in the world.
  const glm::mat4 transform = glm::scale(glm::translate(glm::mat4(1.0f), {1, 0, 0}), {2, 2, 2});
  const SolidBody b = body_of({wall_triangle(3, 1, 0), wall_triangle(2, 0, 0)}, transform);
  const auto segment = body_segment_cast(b, {-5, 0, 0}, {1, 0, 0}, 0, 20);
  ASSERT_TRUE(segment);
  EXPECT_FLOAT_EQ(segment->distance, 10);  // the pass-through wall at local 2: world x = 5
  EXPECT_FLOAT_EQ(segment->point.x, 5);
  EXPECT_FLOAT_EQ(segment->normal.x, -1);
  const auto ray = body_ray_cast(b, {-5, 0, 0}, {1, 0, 0}, 20);
  ASSERT_TRUE(ray);
  EXPECT_FLOAT_EQ(ray->distance, 10);
  EXPECT_FALSE(body_ray_cast(b, {-5, 0, 0}, {1, 0, 0}, 9.9f));
}

}  // namespace
}  // namespace brenvik::game
