/*
 * Checks the collision view that frame code uses on a streamed world. Small worlds built by hand
 * pin down how a hit is filled in: its kind, normal, point and distance. The sample city then
 * compares the view's answers with those of the world queries called directly. The view is made
 * before the city is loaded and must still see what later stream updates bring in.
 */
#include "brenvik/sim/frame/stream_frame_collision.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/sim/stream/stream_update.hpp"
#include "hand_world.hpp"
#include "stream/world_fixture.hpp"

namespace brenvik::sim {
namespace {

using namespace test;

TEST(FrameHits, HitKindsFromKindPartAndSurface) {
  struct Case {
    TriangleKind kind;
    std::uint32_t part;
    std::uint32_t surface;
    std::uint8_t hit_kind;
  };
  // A barrier, or a wall with a nonzero part, gives 1 on the same surface that otherwise gives 3.
  // Surfaces such as 0xC8, 17 and 12 set the kind themselves, while surface 4 leaves it to the
  // triangle: 2 for a floor, 3 for a wall.
  const std::vector<Case> cases = {
      {TriangleKind::Barrier, 0, 0xC3, 1}, {TriangleKind::Wall, 4, 0xC3, 1}, {TriangleKind::Floor, 0, 0xC3, 3},
      {TriangleKind::Wall, 0, 0xC3, 3},    {TriangleKind::Floor, 0, 0xC8, 8}, {TriangleKind::Floor, 0, 0xC9, 2},
      {TriangleKind::Floor, 0, 17, 6},     {TriangleKind::Wall, 0, 36, 6},    {TriangleKind::Floor, 0, 16, 5},
      {TriangleKind::Floor, 0, 12, 5},     {TriangleKind::Floor, 0, 4, 2},    {TriangleKind::Wall, 0, 4, 3},
  };
  for (const Case& k : cases) {
    // The surface number sits in the second byte of the attributes, so 0xC3 is stored as 0xC300.
    CollisionTriangle t = tri({}, {}, {}, k.kind, k.surface << 8);
    t.part_id = k.part;
    EXPECT_EQ(triangle_hit_kind(t), k.hit_kind) << int(k.kind) << " " << k.surface;
  }
}

TEST(FrameHits, NormalsFaceTheCasterAndPointsFollowTheDirection) {
  StreamedWorld world;
  std::vector<CollisionTriangle> t;
  floor_rect(t, -10, -10, 10, 10, 0, 0x1234);
  // The cast comes down at x = 5, z = -5, inside the first of the two floor triangles, so that is
  // the one changed. It has to happen before add_section, which gets a copy of the list.
  t[0].normal = {0, -1, 0};  // stored facing down: reversed for a caster above
  t[0].face_value = 77;
  add_section(world, {1, 1, t});
  const StreamFrameCollision frame(world);
  const game::FrameHit hit = frame.frame_segment_cast({5, 4, -5}, {0, -2, 0}, 10);
  ASSERT_TRUE(hit.hit());
  // Distance counts in lengths of the direction vector, not metres: 4 m down at 2 m per unit is 2.
  EXPECT_FLOAT_EQ(hit.distance, 2);
  EXPECT_EQ(hit.point, (Vec3{5, 0, -5}));
  EXPECT_EQ(hit.normal, (Vec3{0, 1, 0}));
  EXPECT_EQ(hit.face_value, 77);
  EXPECT_EQ(hit.surface, 0x12);
  EXPECT_EQ(hit.hit_kind, 2);
  const game::FrameHit miss = frame.frame_raycast({5, 4, -5}, {0, 1, 0}, 10);
  EXPECT_EQ(miss.hit_kind, 255);
  EXPECT_EQ(frame.frame_raycast_b({5, 4, -5}, {0.1f, -1, 0.2f}, 10), frame.frame_raycast({5, 4, -5}, {0.1f, -1, 0.2f}, 10));
}

TEST(FrameHits, ShapeCastReportsTheNegatedDirection) {
  StreamedWorld world;
  std::vector<CollisionTriangle> t;
  floor_rect(t, -10, -10, 10, 10, 0);
  LoadedTile& tile = add_section(world, {1, 1, t, {}, 0, {0, 0, 0, 20}});
  CompoundObject object;
  CompoundPart part;
  part.second_present = 1;
  // The box is 2 m wide and centred on (0, 1, 4), hence 4 - 1 = 3 for its front. At 2 m per unit
  // of direction the cast gets there at 1.5.
  part.second_box = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 1, 4, 1};  // front face at z = 3
  object.parts = {part};
  tile.compound_objects = {object};
  tile.object_states = {1};
  const StreamFrameCollision frame(world);
  const game::FrameHit hit = frame.frame_shape_cast({0, 1, 0}, {0, 0, 2}, 10);
  ASSERT_TRUE(hit.hit());
  EXPECT_FLOAT_EQ(hit.distance, 1.5f);
  EXPECT_EQ(hit.point, (Vec3{0, 1, 3}));
  // The normal is the direction with its sign turned and its length of 2 kept.
  EXPECT_EQ(hit.normal, (Vec3{-0.0f, -0.0f, -2}));
  EXPECT_EQ(hit.face_value, 0xFFFF);
  EXPECT_EQ(hit.hit_kind, 0);
  EXPECT_FALSE(frame.frame_shape_cast({0, 1, 0}, {0, 0, -2}, 10).hit());
}

TEST(FrameCollisionView, CachedQueryAppendsAgainOnEveryCall) {
  StreamedWorld world;
  std::vector<CollisionTriangle> t;
  floor_rect(t, -10, -10, 10, 10, 0);
  wall_x(t, 1, -5, 5, 0, 3);
  add_section(world, {1, 1, t});
  const StreamFrameCollision frame(world);
  std::vector<game::TriangleVertices> out;
  frame.frame_cached_query({0, 0.5f, 0}, 2, out);
  // Floor and wall are both within 2 m, yet just two of the four triangles come back.
  ASSERT_EQ(out.size(), 2u);
  frame.frame_cached_query({0, 0.5f, 0}, 2, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2], out[0]);
  EXPECT_EQ(out[3], out[1]);
}

TEST(FrameCollisionView, AnswersAsTheWorldQueriesOnTheSampleCity) {
  auto template_world = new_streamed_world(sample_city(), 600);
  ASSERT_TRUE(template_world);
  StreamedWorld world = clone_streamed_world(*template_world, 0, 0);
  const StreamFrameCollision frame(world);
  const std::uint64_t empty_generation = *frame.frame_generation();
  const FocusPoint centre{0, 0, 0};
  ASSERT_EQ(sim_stream_update(world, std::span(&centre, 1)), 4u);
  const std::uint64_t loaded_generation = *frame.frame_generation();
  EXPECT_NE(loaded_generation, empty_generation);
  sim_stream_update(world, std::span(&centre, 1));
  EXPECT_EQ(*frame.frame_generation(), loaded_generation);  // nothing inserted or dropped

  // Both sides could agree by finding nothing, so ground and ray hits are counted over the 23 * 19
  // = 437 points and must pass a minimum at the end.
  std::size_t grounds = 0, hits = 0;
  for (float x = -99; x <= 99; x += 9)
    for (float z = -99; z <= 99; z += 11) {
      const Vec3 p{x, 1, z};
      const Vec3 d{0.8f, -0.05f, 0.6f};
      EXPECT_EQ(frame.frame_ground_height(p, 0), ground_height_at(world, p, 0));
      EXPECT_EQ(frame.frame_point_query(p, 0), floor_attributes_at(world, p, 0));
      EXPECT_EQ(frame.frame_point_query_b(p), section_at(world, p));
      EXPECT_EQ(frame.frame_box_query(p), stairs_height_at(world, p));
      EXPECT_EQ(frame.frame_pair_query(p, {x + 10, 1, z + 3}), barrier_free_line(world, p, {x + 10, 1, z + 3}));
      const game::FrameHit ray = frame.frame_raycast(p, d, 40);
      EXPECT_EQ(ray, frame_hit(world_raycast(world, p, d, 40), p, d));
      EXPECT_EQ(frame.frame_segment_cast(p, d, 40), frame_hit(world_segment_cast(world, p, p, d, 40), p, d));
      std::vector<game::WallContact> a, b;
      frame.frame_sphere_contacts(p, 3, a);
      wall_contacts_near(world, p, 3, b);
      EXPECT_EQ(a, b);
      // Each walk gets its own copy of the start, and the positions they end with are compared as
      // well as the results.
      Vec3 walk = p, walk_direct = p;
      EXPECT_EQ(frame.frame_tile_query(walk, {x + 20, 1, z}), portal_walk(world, walk_direct, {x + 20, 1, z}));
      EXPECT_EQ(walk, walk_direct);
      grounds += frame.frame_ground_height(p, 0).has_value();
      hits += ray.hit();
    }
  EXPECT_GT(grounds, 100u);
  EXPECT_GT(hits, 10u);
}

}  // namespace
}  // namespace brenvik::sim
