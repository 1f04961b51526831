/*
 * Tests the ready-made collision fakes, so that tests built on them can rely on their answers.
 * Each builder returns a small scene (floor, wall, ramp, box or floor with holes) that is asked
 * for ground heights, casts, contacts or barriers, with results worked out by hand. The scenes
 * answer from triangles, while a placed shape is seen by the shape cast alone.
 */
#include "brenvik/testkit/sim/frame_fakes.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvik::testkit::sim {
namespace {

TEST(FrameFakes, FlatFloor) {
  const FakeFrameCollision floor = flat_floor(2);
  EXPECT_EQ(floor.frame_ground_height({5, 3, 5}, 0), 2.0f);
  // Ground is looked for at or below the point raised by the last argument: from y = 1 a floor at
  // 2 is missed with 0 and found with 1.
  EXPECT_EQ(floor.frame_ground_height({5, 1, 5}, 0), std::nullopt);
  EXPECT_EQ(floor.frame_ground_height({5, 1, 5}, 1), 2.0f);
  const game::FrameHit hit = floor.frame_raycast({0, 5, 0}, {0, -1, 0}, 10);
  ASSERT_TRUE(hit.hit());
  EXPECT_FLOAT_EQ(hit.distance, 3);
  EXPECT_EQ(hit.normal, (Vec3{0, 1, 0}));
  EXPECT_EQ(hit.hit_kind, 2);
  // The floor is 3 m below, so a ray of length 2 stops short at y = 3.
  EXPECT_FALSE(floor.frame_raycast({0, 5, 0}, {0, -1, 0}, 2).hit());
  std::vector<game::WallContact> walls;
  floor.frame_sphere_contacts({0, 2.2f, 0}, 1, walls);
  // The sphere reaches the floor, but floors are not reported as wall contacts; the cached query
  // below returns them.
  EXPECT_TRUE(walls.empty());
  std::vector<game::TriangleVertices> floors;
  floor.frame_cached_query({0, 2.2f, 0}, 1, floors);
  EXPECT_EQ(floors.size(), 2u);
  EXPECT_TRUE(floor.frame_pair_query({-5, 2, 0}, {5, 2, 0}));
  EXPECT_EQ(floor.frame_point_query_b({0, 3, 0}), 1u);
  EXPECT_EQ(floor.frame_generation(), 1u);
}

TEST(FrameFakes, Wall) {
  const FakeFrameCollision w = wall(5, 10);
  const game::FrameHit hit = w.frame_segment_cast({0, 1, 0}, {1, 0, 0}, 10);
  ASSERT_TRUE(hit.hit());
  EXPECT_FLOAT_EQ(hit.distance, 5);
  EXPECT_EQ(hit.normal, (Vec3{-1, 0, 0}));
  EXPECT_EQ(hit.hit_kind, 3);
  const game::FrameHit behind = w.frame_segment_cast({8, 1, 0}, {-1, 0, 0}, 10);
  ASSERT_TRUE(behind.hit());
  EXPECT_EQ(behind.normal, (Vec3{1, 0, 0}));  // turned to face the caster
  std::vector<game::WallContact> contacts;
  // The centre is 0.5 from the wall, inside the radius of 0.6; the later query from x = 3 is 2 m
  // away.
  w.frame_sphere_contacts({4.5f, 1, 0}, 0.6f, contacts);
  ASSERT_FALSE(contacts.empty());
  EXPECT_EQ(contacts[0].kind, 1u);
  contacts.clear();
  w.frame_sphere_contacts({3, 1, 0}, 0.6f, contacts);
  EXPECT_TRUE(contacts.empty());
  EXPECT_TRUE(w.frame_pair_query({0, 1, 0}, {10, 1, 0}));  // a wall is no barrier
  // The third argument makes the wall a barrier, which blocks the pair query and changes the hit
  // kind from 3 to 1.
  const FakeFrameCollision b = wall(5, 10, true);
  EXPECT_FALSE(b.frame_pair_query({0, 1, 0}, {10, 1, 0}));
  EXPECT_EQ(b.frame_segment_cast({0, 1, 0}, {1, 0, 0}, 10).hit_kind, 1);
}

TEST(FrameFakes, Ramp) {
  const FakeFrameCollision r = ramp(0.5f, 10);
  EXPECT_EQ(r.frame_ground_height({0, 10, -3}, 0), 0.0f);
  EXPECT_FLOAT_EQ(*r.frame_ground_height({0, 10, 4}, 0), 2.0f);
  // The slope ends at z = 10, so the height stays at 10 * 0.5 = 5 beyond it, just as it stays 0
  // before z = 0.
  EXPECT_FLOAT_EQ(*r.frame_ground_height({0, 10, 20}, 0), 5.0f);
  const game::FrameHit hit = r.frame_raycast({0, 10, 4}, {0, -1, 0}, 20);
  ASSERT_TRUE(hit.hit());
  // A rise of 0.5 per metre gives a normal along (0, 1, -0.5), whose length is the root of 1.25.
  EXPECT_NEAR(hit.normal.y, 1 / std::sqrt(1.25f), 1e-6f);
  EXPECT_LT(hit.normal.z, 0);  // leaning back down the slope
}

TEST(FrameFakes, Box) {
  const FakeFrameCollision b = box({2, 0, -1}, {4, 0, 1}, 1);
  EXPECT_EQ(b.frame_ground_height({3, 1.5f, 0}, 0), 1.0f);  // on top of the box
  EXPECT_EQ(b.frame_ground_height({0, 1.5f, 0}, 0), 0.0f);
  EXPECT_EQ(b.frame_ground_height({3, 0.5f, 0}, 0), 0.0f);  // under the top: the floor
  const game::FrameHit side = b.frame_segment_cast({0, 0.5f, 0}, {1, 0, 0}, 10);
  ASSERT_TRUE(side.hit());
  EXPECT_FLOAT_EQ(side.distance, 2);
  EXPECT_EQ(side.hit_kind, 3);
  EXPECT_EQ(side.normal, (Vec3{-1, 0, 0}));
  EXPECT_FALSE(b.frame_segment_cast({0, 1.5f, 0}, {1, 0, 0}, 10).hit());  // over it
  std::vector<game::WallContact> contacts;
  // The side at x = 2 is 0.3 away, within the radius of 0.4.
  b.frame_sphere_contacts({1.7f, 0.5f, 0}, 0.4f, contacts);
  EXPECT_EQ(contacts.size(), 2u);  // the two triangles of its -x side
}

TEST(FrameFakes, FloorWithHolesWallAttributesShapeAndGeneration) {
  FakeFrameCollision holed = floor_with_holes({{{2, 0, 2}, {4, 0, 4}}}, 1);
  EXPECT_EQ(holed.frame_ground_height({0, 2, 0}, 0), 1.0f);
  EXPECT_EQ(holed.frame_ground_height({3, 2, 3}, 0), std::nullopt);  // over the hole
  EXPECT_EQ(holed.frame_ground_height({3, 2, 5}, 0), 1.0f);          // beside it
  EXPECT_FALSE(holed.frame_raycast({3, 5, 3}, {0, -1, 0}, 10).hit());

  std::vector<FakeTriangle> t;
  // The order of the end points decides the facing: from z = 5 to z = -5, dz is -10 and dx is 0,
  // so the normal points to -x.
  add_wall(t, {0, 0, 5}, {0, 0, -5}, 3, FakeKind::barrier, 0x80000);
  ASSERT_EQ(t.size(), 2u);
  const FakeFrameCollision barrier(std::move(t));
  std::vector<game::WallContact> contacts;
  barrier.frame_sphere_contacts({-0.2f, 1, 0}, 0.5f, contacts);
  ASSERT_FALSE(contacts.empty());
  for (const game::WallContact& c : contacts) {
    EXPECT_EQ(c.kind, 2u);
    EXPECT_EQ(c.attributes, 0x80000u);
    EXPECT_NEAR(c.normal.x, -1, 1e-6f);  // (dz, 0, -dx) of the wall's direction
  }

  EXPECT_FALSE(holed.frame_shape_cast({0, 2, 0}, {1, 0, 0}, 10).hit());  // no shape placed
  // The cast at y = 2 passes through the shape's height range of 1 to 3 and meets its near side at
  // x = 5.
  holed.set_placed_shape({{5, 1, -1}, {6, 3, 1}});
  const game::FrameHit shape = holed.frame_shape_cast({0, 2, 0}, {1, 0, 0}, 10);
  ASSERT_TRUE(shape.hit());
  EXPECT_FLOAT_EQ(shape.distance, 5);
  EXPECT_EQ(shape.point, (Vec3{5, 2, 0}));
  EXPECT_EQ(shape.normal, (Vec3{-1, 0, 0}));
  EXPECT_EQ(shape.face_value, 0xFFFF);
  EXPECT_EQ(shape.hit_kind, 0);
  EXPECT_FALSE(holed.frame_shape_cast({0, 2, 0}, {1, 0, 0}, 4).hit());  // too short
  EXPECT_FALSE(holed.frame_raycast({0, 2, 0}, {1, 0, 0}, 10).hit());   // the shape is no triangle

  EXPECT_EQ(holed.frame_generation(), 1u);
  holed.bump_generation();
  EXPECT_EQ(holed.frame_generation(), 2u);
}

}  // namespace
}  // namespace brenvik::testkit::sim
