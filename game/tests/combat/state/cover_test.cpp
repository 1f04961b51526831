#include "brenvik/game/combat/state/cover.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

using testkit::sim::FakeFrameCollision;
using testkit::sim::FakeTriangle;

// A 2 m wide, 3 m high wall in the plane x = 5 from z = -1 to z = 1, facing -x.
std::vector<FakeTriangle> short_wall() {
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  testkit::sim::add_wall(t, {5, 0, 1}, {5, 0, -1}, 3);
  return t;
}

// Counts the rays and probes it answers.
class CountingCollision : public FakeFrameCollision {
 public:
  using FakeFrameCollision::FakeFrameCollision;
  FrameHit frame_segment_cast(const Vec3& o, const Vec3& d, float l) const override {
    ++casts;
    return FakeFrameCollision::frame_segment_cast(o, d, l);
  }
  FrameHit frame_raycast(const Vec3& o, const Vec3& d, float l) const override {
    ++casts;
    return FakeFrameCollision::frame_raycast(o, d, l);
  }
  mutable int casts = 0;
};

ArmedNpc npc_at(Vec3 position) {
  NpcSpawnRequest r;
  r.position = position;
  return new_armed_npc(1, r);
}

TEST(Cover, FoundBehindAWallNoneOnItsOpenSideOrInTheOpen) {
  const FakeFrameCollision walled(short_wall());
  const auto spot = find_cover(walled, {0, 0, 0}, {15, 0, 0}, 10);
  ASSERT_TRUE(spot.has_value());
  EXPECT_NEAR(spot->hide.x, 4.55f, 1e-4f);
  EXPECT_NEAR(spot->hide.z, 0.0f, 1e-4f);
  EXPECT_EQ(spot->hide.y, 0.0f);
  EXPECT_NEAR(spot->normal.x, -1.0f, 1e-5f);
  EXPECT_EQ(spot->normal.y, 0.0f);
  // The peek spot is the nearest offset along the wall whose view of the threat is free.
  EXPECT_NEAR(spot->peek.x, 4.55f, 1e-4f);
  EXPECT_NEAR(std::abs(spot->peek.z), 1.1f, 1e-4f);
  // The threat on the open side of the wall: no cover.
  EXPECT_FALSE(find_cover(walled, {0, 0, 0}, {-10, 0, 0}, 10).has_value());
  // Out of reach, and in the open.
  EXPECT_FALSE(find_cover(walled, {-6, 0, 0}, {15, 0, 0}, 10).has_value());
  EXPECT_FALSE(find_cover(testkit::sim::flat_floor(), {0, 0, 0}, {15, 0, 0}, 10).has_value());
}

TEST(Cover, TheSameWallFromTheOtherSide) {
  const FakeFrameCollision walled(short_wall());
  const auto spot = find_cover(walled, {10, 0, 0}, {-5, 0, 0}, 10);
  ASSERT_TRUE(spot.has_value());
  EXPECT_NEAR(spot->hide.x, 5.45f, 1e-4f);
  EXPECT_NEAR(spot->normal.x, 1.0f, 1e-5f);
}

TEST(Cover, AFailedSearchIsNotRepeatedUntilSomethingChanges) {
  CountingCollision open(testkit::sim::flat_floor().triangles());
  ArmedNpc npc = npc_at({});
  EXPECT_FALSE(find_cover_cached(npc, open, {}, {15, 0, 0}).has_value());
  EXPECT_TRUE(npc.cover_cache.valid);
  EXPECT_EQ(open.casts, 16);
  EXPECT_FALSE(find_cover_cached(npc, open, {}, {15, 0, 0}).has_value());
  EXPECT_EQ(open.casts, 16);  // not a single ray
  EXPECT_FALSE(find_cover_cached(npc, open, {}, {15, 0, 0.001f}).has_value());
  EXPECT_EQ(open.casts, 32);  // the threat moved
  open.bump_generation();
  EXPECT_FALSE(find_cover_cached(npc, open, {}, {15, 0, 0.001f}).has_value());
  EXPECT_EQ(open.casts, 48);  // the world changed
  npc.tuning.cover_radius = 12;
  EXPECT_FALSE(find_cover_cached(npc, open, {}, {15, 0, 0.001f}).has_value());
  EXPECT_EQ(open.casts, 64);
  rebase_npc(npc, {0, 0, 0});
  EXPECT_FALSE(npc.cover_cache.valid);
  // A search that finds cover leaves the cache invalid.
  CountingCollision walled(short_wall());
  EXPECT_TRUE(find_cover_cached(npc, walled, {}, {15, 0, 0}).has_value());
  EXPECT_FALSE(npc.cover_cache.valid);
}

TEST(Cover, LineClear) {
  const FakeFrameCollision walled(short_wall());
  EXPECT_FALSE(line_clear(walled, {0, 1, 0}, {10, 1, 0}));
  EXPECT_TRUE(line_clear(walled, {0, 1, 0}, {4.97f, 1, 0}));  // stops 5 cm short of the wall
  EXPECT_TRUE(line_clear(walled, {0, 1, 3}, {10, 1, 3}));
  EXPECT_TRUE(line_clear(walled, {5, 1, 0}, {5, 1, 0.0005f}));
}

}  // namespace
}  // namespace brenvik::game
