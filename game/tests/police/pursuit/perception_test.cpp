#include "brenvik/game/police/pursuit/perception.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

using testkit::sim::FakeFrameCollision;

// The wall fake (a wall in the plane x = 5 from z -1000 to 1000), counting its ray casts and
// answering the section walk as told; each query keeps the points it was last asked about.
class RecordingCollision : public FakeFrameCollision {
 public:
  explicit RecordingCollision(FakeFrameCollision base) : FakeFrameCollision(std::move(base)) {}
  FrameHit frame_raycast(const Vec3& o, const Vec3& d, float l) const override {
    ++rays;
    ray = {o, o + d * l};
    return FakeFrameCollision::frame_raycast(o, d, l);
  }
  std::optional<std::uint32_t> frame_tile_query(Vec3& start, const Vec3& end) const override {
    ++walks;
    walk = {start, end};
    start = end;
    return walk_ends_in;
  }
  bool frame_pair_query(const Vec3& a, const Vec3& b) const override {
    ++pairs;
    pair = {a, b};
    return FakeFrameCollision::frame_pair_query(a, b);
  }
  mutable int rays = 0, walks = 0, pairs = 0;
  mutable std::pair<Vec3, Vec3> ray, walk, pair;
  std::optional<std::uint32_t> walk_ends_in;
};

void expect_near(const Vec3& got, const Vec3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-4f);
  EXPECT_NEAR(got.y, want.y, 1e-4f);
  EXPECT_NEAR(got.z, want.z, 1e-4f);
}

RecordingCollision walled() { return RecordingCollision(testkit::sim::wall(5, 10, true)); }
RecordingCollision open_ground() { return RecordingCollision(testkit::sim::flat_floor()); }

PoliceUnit unit_at(Vec3 p, Vec3 forward = {0, 0, 1}, float in_view_time = 0) {
  PoliceUnit u;
  u.position = p;
  u.forward = forward;
  u.in_view_time = in_view_time;
  return u;
}

Suspect at(Vec3 p) {
  Suspect s;
  s.position = p;
  return s;
}

TEST(UnitLineOfSight, WithinTenMetresThroughAWall) {
  const RecordingCollision c = walled();
  EXPECT_TRUE(unit_line_of_sight({0, 0, 0}, {9.9f, 50, 0}, std::nullopt, c));
  EXPECT_EQ(c.rays, 0);
  EXPECT_FALSE(unit_line_of_sight({0, 0, 0}, {10.5f, 0, 0}, std::nullopt, c));  // the wall stands at x = 5
  EXPECT_EQ(c.rays, 1);
  const RecordingCollision open = open_ground();
  EXPECT_TRUE(unit_line_of_sight({0, 0, 0}, {30, 0, 0}, std::nullopt, open));
}

TEST(UnitLineOfSight, WithTheSectionKnownOnlyTheWalkDecides) {
  RecordingCollision c = open_ground();
  c.walk_ends_in = 4;
  EXPECT_TRUE(unit_line_of_sight({0, 0, 0}, {30, 0, 0}, 4u, c));
  EXPECT_FALSE(unit_line_of_sight({0, 0, 0}, {30, 0, 0}, 5u, c));  // an open street, another section
  c.walk_ends_in = std::nullopt;
  EXPECT_FALSE(unit_line_of_sight({0, 0, 0}, {30, 0, 0}, 4u, c));
  EXPECT_EQ(c.walks, 3);
  EXPECT_EQ(c.rays, 0);
}

TEST(UnitLineOfSight, TheQueriedPointsAreRaised) {
  // The walk runs between the two points raised by 1 m, the ray from 1.4 m above the unit to
  // 1.2 m above the target.
  RecordingCollision c = open_ground();
  c.walk_ends_in = 4;
  unit_line_of_sight({1, 2, 3}, {31, -1, 3}, 4u, c);
  ASSERT_EQ(c.walks, 1);
  EXPECT_EQ(c.walk.first, (Vec3{1, 3, 3}));
  EXPECT_EQ(c.walk.second, (Vec3{31, 0, 3}));
  unit_line_of_sight({1, 2, 3}, {31, -1, 3}, std::nullopt, c);
  ASSERT_EQ(c.rays, 1);
  expect_near(c.ray.first, {1, 3.4f, 3});
  expect_near(c.ray.second, {31, 0.2f, 3});
}

TEST(UnitPerceives, RangesAheadBehindAndAfterTimeInView) {
  struct Case {
    Vec3 target;
    float in_view_time;
    bool alerted, near_check, perceives;
  };
  const Case cases[] = {
      {{0, 0, 39.9f}, 0, true, false, true},   {{0, 0, 40.1f}, 0, true, false, false},
      {{0, 0, -29.9f}, 0, true, false, true},  {{0, 0, -30.1f}, 0, true, false, false},
      {{0, 0, 79.9f}, 8, true, false, true},   {{0, 0, 80.1f}, 8, true, false, false},
      {{0, 0, -30.1f}, 8, true, false, false}, {{0, 0, 45.0f}, 5, true, false, true},  // k 1.25
      {{0, 0, 79.9f}, 12, true, false, true},  {{0, 0, 80.1f}, 12, true, false, false},  // k at most 2
      // Unalerted with the near check: 19.9 m anywhere, beyond 20 m only in the cone.
      {{19.9f, 0, 0}, 0, false, true, true},   {{0, 0, -19.9f}, 0, false, true, true},
      {{20.5f, 0, 0}, 0, false, true, false},  {{0, 0, 24.9f}, 0, false, true, true},
      {{0, 0, 25.1f}, 0, false, true, false},  {{0, 0, 49.9f}, 8, false, true, true},
      {{15, 0, 14}, 0, false, true, false},    // just outside the cone, within 25 m
      {{16, 0, 17}, 0, false, true, true},     // just inside it
      // Without the near check an unalerted unit never perceives.
      {{0, 0, 5}, 0, false, false, false},
  };
  const RecordingCollision c = open_ground();
  for (const Case& k : cases)
    EXPECT_EQ(unit_perceives(unit_at({0, 0, 0}, {0, 0, 1}, k.in_view_time), at(k.target), k.alerted, k.near_check, c),
              k.perceives)
        << k.target.x << "," << k.target.z << " t " << k.in_view_time << " alerted " << k.alerted;
}

TEST(UnitPerceives, AZeroForwardLooksAlongPlusZ) {
  const RecordingCollision c = open_ground();
  EXPECT_TRUE(unit_perceives(unit_at({0, 0, 0}, {0, 0, 0}), at({0, 0, 24}), false, true, c));
  EXPECT_FALSE(unit_perceives(unit_at({0, 0, 0}, {0, 0, 0}), at({24, 0, 0}), false, true, c));
  EXPECT_FALSE(unit_perceives(unit_at({0, 0, 0}, {0, 0, 0}), at({0, 0, -35}), true, false, c));
}

TEST(UnitPerceives, ATargetOnTheUnitIsWithinEveryRange) {
  // No direction to it: an alerted unit perceives it whatever its forward, an unalerted one
  // still needs the near check.
  const RecordingCollision c = open_ground();
  for (const Vec3 forward : {Vec3{1, 0, 0}, Vec3{0, 0, -1}, Vec3{}}) {
    EXPECT_TRUE(unit_perceives(unit_at({0, 0, 0}, forward), at({0, 5, 0}), true, false, c));
    EXPECT_TRUE(unit_perceives(unit_at({0, 0, 0}, forward), at({0, 5, 0}), false, true, c));
    EXPECT_FALSE(unit_perceives(unit_at({0, 0, 0}, forward), at({0, 5, 0}), false, false, c));
  }
}

TEST(UnitPerceives, TheSightTestAsksThePairQuery) {
  const RecordingCollision c = walled();
  EXPECT_FALSE(unit_perceives(unit_at({0, 0, 0}, {1, 0, 0}), at({15, 0, 0}), false, true, c));
  EXPECT_EQ(c.pairs, 1);
  EXPECT_EQ(c.rays, 0);
  EXPECT_TRUE(unit_perceives(unit_at({0, 0, 0}, {-1, 0, 0}), at({-15, 0, 0}), false, true, c));
  // The pair query is asked about the eyes, 1 m above both.
  EXPECT_TRUE(unit_perceives(unit_at({-1, 2, 0}, {-1, 0, 0}), at({-30, -0.5f, 1}), true, false, c));
  EXPECT_EQ(c.pair.first, (Vec3{-1, 3, 0}));
  EXPECT_EQ(c.pair.second, (Vec3{-30, 0.5f, 1}));
  EXPECT_TRUE(unit_perceives(unit_at({-1, 2, 0}, {-1, 0, 0}), at({-10, -0.5f, 1}), false, true, c));  // near
  EXPECT_EQ(c.pair.second, (Vec3{-10, 0.5f, 1}));
}

// The range and cone alone: on open ground, where every sight test passes, exactly what the
// perception tells; behind a wall it never refuses what the perception grants (it takes no
// collision, so it asks nothing of the world).
TEST(UnitWithinPerception, TellsThePerceptionOnOpenGroundAndNeverRefusesWhatItGrants) {
  const RecordingCollision open = open_ground(), wall = walled();
  std::uint64_t state = 85;
  const auto uniform = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return float(state >> 40) * 0x1p-24f;
  };
  int perceived = 0, refused = 0;
  for (int i = 0; i < 4000; ++i) {
    const float a = 6.2831855f * uniform();
    const Vec3 forward = i % 17 == 0 ? Vec3{} : Vec3{std::sin(a), 0, std::cos(a)};
    const PoliceUnit unit = unit_at({100 * uniform() - 50, 0, 100 * uniform() - 50}, forward, 12 * uniform());
    const Suspect target = at({100 * uniform() - 50, 4 * uniform(), 100 * uniform() - 50});
    const bool alerted = i % 2 == 0, near_check = i % 3 != 0;
    const bool within = unit_within_perception(unit, target, alerted, near_check);
    ASSERT_EQ(within, unit_perceives(unit, target, alerted, near_check, open)) << i;
    if (unit_perceives(unit, target, alerted, near_check, wall)) ASSERT_TRUE(within) << i;
    (within ? perceived : refused) += 1;
  }
  EXPECT_GT(perceived, 500);
  EXPECT_GT(refused, 500);
}

TEST(TargetSide, ByTheUnitsLateralAxis) {
  const PoliceUnit u = unit_at({0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(target_side(u, at({-3, 0, 5})), 1.0f);  // lateral axis (-f.z, 0, f.x) = (-1, 0, 0)
  EXPECT_EQ(target_side(u, at({3, 0, 5})), -1.0f);
  EXPECT_EQ(target_side(u, at({0, 0, 5})), 1.0f);
  EXPECT_EQ(target_side(u, at({std::nanf(""), 0, 5})), -1.0f);
}

TEST(ClaimSide, Rules) {
  SideClaims claims;
  EXPECT_EQ(claim_side(CarId{1}, true, 5, 5, claims), 1.0f);
  EXPECT_EQ(claims.positive, CarId{1});
  EXPECT_EQ(claim_side(CarId{2}, true, 5, 5, claims), -1.0f);  // positive held: the other side
  EXPECT_EQ(claims.negative, CarId{2});
  EXPECT_EQ(claim_side(CarId{3}, true, 5, 5, claims), std::nullopt);
  // The holder keeps its side while the room stays above 3.5 m.
  EXPECT_EQ(claim_side(CarId{1}, true, 5, 3.6f, claims), 1.0f);
  EXPECT_EQ(claim_side(CarId{1}, false, 3.0f, 3.6f, claims), 1.0f);
  // Without a preference only the roomier side is tried.
  SideClaims held;
  held.positive = CarId{9};
  EXPECT_EQ(claim_side(CarId{4}, false, 5, 5, held), std::nullopt);
  EXPECT_FALSE(held.negative);
  EXPECT_EQ(claim_side(CarId{4}, false, 6, 5, held), -1.0f);
  SideClaims tight;
  EXPECT_EQ(claim_side(CarId{5}, false, 3.5f, 3.5f, tight), std::nullopt);
  EXPECT_EQ(claim_side(CarId{5}, true, 3.51f, 3.5f, tight), -1.0f);
}

}  // namespace
}  // namespace brenvik::game
