/*
 * Tests three helpers that answer spatial questions: which grid cells in a column are visited,
 * whether there is ground near a point, and where a point first meets a predicted path. They share
 * no state, and each runs a table of cases against a small hand-built world. The expected values
 * can be worked out from the numbers given here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "brenvik/game/traffic/decide/grid_scan.hpp"
#include "brenvik/game/traffic/decide/ground_check.hpp"
#include "brenvik/game/traffic/decide/rollout_hit.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game::traffic {
namespace {

TEST(GridAnyInRange, VisitsTheColumnsRowsInOrderUntilOneIsTaken) {
  CellMap cells;
  cells[{2, -1}] = {{10, 0}};
  cells[{2, 1}] = {{11, 0}};
  // With rows -1, 1 and 3 filled, the range 0..2 must skip both outer cells and reach only segment
  // 11.
  cells[{2, 3}] = {{12, 0}};
  cells[{3, 0}] = {{13, 0}};
  struct Case {
    std::int32_t column, first, last;
    SegmentId accept;
    bool result;
    std::vector<SegmentId> visited;
  };
  // The list also covers an inverted range, a column without cells, and a range ending at
  // INT32_MAX, where a 32-bit row counter stepped past the last row would overflow.
  const std::vector<Case> cases = {
      {2, -5, 5, 12, true, {10, 11, 12}},
      {2, -5, 5, 11, true, {10, 11}},
      {2, 0, 2, 12, false, {11}},
      {2, 3, 1, 12, false, {}},
      {7, -100, 100, 12, false, {}},
      {2, INT32_MAX - 1, INT32_MAX, 12, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<SegmentId> visited;
    const bool result = grid_any_in_range(cells, c.column, c.first, c.last, [&](const std::vector<CellEntry>& list) {
      visited.push_back(list[0].segment);
      return list[0].segment == c.accept;
    });
    EXPECT_EQ(result, c.result) << c.column << " " << c.first << ".." << c.last;
    EXPECT_EQ(visited, c.visited);
  }
}

// The fake floor with its height query switched off: only the contact query can find ground.
class ContactsOnly : public testkit::sim::FakeFrameCollision {
 public:
  ContactsOnly() : FakeFrameCollision(testkit::sim::flat_floor()) {}
  // Returning nothing here forces ground_check on to its contact query, which still sees the flat
  // floor.
  std::optional<float> frame_ground_height(const Vec3&, float) const override { return std::nullopt; }
};

TEST(GroundCheck, ProbesFromTwoMetresAboveThenAsksForContacts) {
  const auto floor = testkit::sim::flat_floor(0);
  struct Case {
    float y;
    bool ground;
  };
  // At y = -1.5 the probe starts at 0.5, above the floor, and finds it; at y = -2.5 it starts at
  // -0.5, already below.
  for (const Case c : {Case{1.9f, true}, Case{0.5f, true}, Case{-1.5f, true}, Case{-2.5f, false}, Case{30, true}})
    EXPECT_EQ(ground_check(floor, {3, c.y, -4}), c.ground) << c.y;
  EXPECT_FALSE(ground_check(floor, {2 * testkit::sim::fake_extent, 0, 0}));
  const ContactsOnly contacts;
  EXPECT_TRUE(ground_check(contacts, {0, 1.5f, 0}));
  // The contact query has a shorter reach downwards: 2.5 m above the floor is too far, although
  // the height query finds ground from 30 m.
  EXPECT_FALSE(ground_check(contacts, {0, 2.5f, 0}));
}

// A straight roll-out along +z from the origin, a sample every metre.
Rollout straight_rollout(bool oncoming_on_minus = true) {
  Rollout r;
  r.origin = {0, 0, 0};
  r.forward = {0, 0, 1};
  r.reach = 20;
  r.half_length = 2;
  r.oncoming_on_minus = oncoming_on_minus;
  // Sample k lies at z = k with path distance k, which makes 21 samples. The final 0.25 reappears
  // as an offset in the expected lateral values.
  for (int k = 0; k <= 20; ++k) r.samples.push_back({{0, 0, static_cast<float>(k)}, static_cast<float>(k), {0, 0, 1}, 0.25f});
  return r;
}

TEST(RolloutPointHit, FindsTheFirstSampleBesideThePoint) {
  const Rollout r = straight_rollout();
  struct Case {
    const char* name;
    Vec3 p;
    std::optional<RolloutHit> hit;
  };
  const float b = 1.0f;
  // For "beside", the sample at 2 m is exactly 3 m behind the point and does not count, so the one
  // at 3 m is taken: 2 + 3 - 2 - 2 = 1.
  const std::vector<Case> cases = {
      // On the path 10 m ahead: the first sample less than 1 + a behind it is at 8 m (B = 2),
      // so the distance is 2 + 8 - 2 - 2.
      {"ahead", {0, 0, 10}, RolloutHit{6, 5, 0.25f}},
      {"beside", {-1, 0, 5}, RolloutHit{1, 5, -1 + 0.25f}},
      {"too high", {0, 3.1f, 5}, std::nullopt},
      {"behind", {0, 0, -2.5f}, std::nullopt},
      {"beyond the reach", {0, 0, 26}, std::nullopt},
      {"just outside the side", {b + 0.55f, 0, 5}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto hit = rollout_point_hit(r, c.p, {0, 0, 5}, 2, b);
    ASSERT_EQ(hit.has_value(), c.hit.has_value()) << c.name;
    // For an expected miss there is nothing further to compare, and reading either optional would
    // be invalid.
    if (!hit) continue;
    EXPECT_NEAR(hit->distance, c.hit->distance, 1e-5) << c.name;
    EXPECT_NEAR(hit->speed, c.hit->speed, 1e-5) << c.name;
    EXPECT_NEAR(hit->lateral, c.hit->lateral, 1e-5) << c.name;
  }
  // The side flag turns the lateral axis round.
  const auto flipped = rollout_point_hit(straight_rollout(false), {-1, 0, 5}, {}, 2, b);
  ASSERT_TRUE(flipped);
  // Only the point's own offset changes sign, from -1 to 1; the sample's 0.25 is still added,
  // giving 1.25.
  EXPECT_NEAR(flipped->lateral, 1 + 0.25f, 1e-5);
}

}  // namespace
}  // namespace brenvik::game::traffic
