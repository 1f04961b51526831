#include "brenvik/game/focus/queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace brenvik::game {
namespace {

// A viewer at `at` (eye 1.5 m above), looking along `look`.
FocusPoint viewer(Vec3 at, Vec3 look, std::uint32_t id = 7) {
  return {1, {at.x, at.y + 1.5f, at.z}, look, id, at};
}
FocusPoint blind(Vec3 at) { return {0, {}, {}, 0, at}; }

const auto no_hit = [](const Vec3&, const Vec3&, float) { return false; };
const auto always_hit = [](const Vec3&, const Vec3&, float) { return true; };

// The same list with and without its grid: with four or fewer points there is no grid.
struct Both {
  std::vector<FocusPoint> points;
  std::optional<FocusGrid> grid;
  explicit Both(std::vector<FocusPoint> p) : points(std::move(p)), grid(build_focus_grid(points, 128)) {}
  FocusSet listed() const { return {points, nullptr}; }
  FocusSet gridded() const { return {points, grid ? &*grid : nullptr}; }
};

// Four far-away blind points pad the list to five, so that a grid exists.
std::vector<FocusPoint> padded(std::vector<FocusPoint> points) {
  while (points.size() < 5) points.push_back(blind({5000.0f + 1000.0f * static_cast<float>(points.size()), 0, 5000}));
  return points;
}

TEST(FocusGrid, ExistsFromFivePointsAndLeavesOutNonFinitePositions) {
  std::vector<FocusPoint> four(4, blind({0, 0, 0}));
  EXPECT_FALSE(build_focus_grid(four, 128));
  auto five = four;
  five.push_back(blind({std::numeric_limits<float>::quiet_NaN(), 0, 0}));
  five[1].position = {200, 0, -1};
  const auto grid = build_focus_grid(five, 128);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->positions.size(), 5u);
  EXPECT_EQ(grid->cells.at({0, 0}), (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(grid->cells.at({1, -1}), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(grid->occupied, (std::vector<FocusCell>{{0, 0}, {1, -1}}));
  EXPECT_EQ(focus_cell_of({-0.5f, 0, 1e30f}, 128), (FocusCell{-1, INT32_MAX}));
}

TEST(FocusQueries, AnswerTheSameWithAndWithoutAGrid) {
  const Vec3 north{0, 0, 1};
  const Both both(padded({viewer({0, 0, 0}, north), blind({100, 0, 0})}));
  ASSERT_TRUE(both.grid);
  struct Case {
    const char* name;
    Vec3 p;
    float radius;
    bool view_60, view_70, near;
  };
  const std::vector<Case> cases = {
      {"ahead, in range", {0, 0, 50}, 60, true, true, false},
      {"ahead, exactly at the radius", {0, 0, 50}, 50, true, true, false},
      {"ahead, out of range", {0, 0, 50}, 49.9f, false, false, false},
      // 65 degrees off the view (cos 0.423): outside the 60 degree cone, inside the 70 degree one.
      {"65 degrees off", {std::sin(1.134f) * 40, 1.5f, std::cos(1.134f) * 40}, 60, false, true, false},
      {"behind", {0, 0, -20}, 60, false, false, true},
      {"beside the blind point", {100, 0, 10}, 60, false, false, true},
      {"exactly 30 m from the blind point", {100, 0, 30}, 60, false, false, false},
  };
  for (const auto& c : cases) {
    for (const FocusSet set : {both.listed(), both.gridded()}) {
      const char* how = set.grid ? "grid" : "list";
      EXPECT_EQ(focus_in_view_60(set, c.p, c.radius), c.view_60) << c.name << " " << how;
      EXPECT_EQ(focus_in_view_70(set, c.p, c.radius), c.view_70) << c.name << " " << how;
      EXPECT_EQ(focus_near_candidate(set, c.p), c.near) << c.name << " " << how;
      EXPECT_EQ(focus_sees_clear(set, c.p, c.radius, no_hit), c.view_60) << c.name << " " << how;
      EXPECT_FALSE(focus_sees_clear(set, c.p, c.radius, always_hit)) << c.name << " " << how;
    }
  }
}

TEST(FocusQueries, AGridOnlySeesThePointsOfTheWalkedCells) {
  // A viewer 300 m away looking at p: a radius of 400 walks its cell, one of 100 does not (and
  // the distance fails anyway, so list and grid agree).
  const Both both(padded({viewer({0, 0, -300}, {0, 0, 1})}));
  for (const FocusSet set : {both.listed(), both.gridded()}) {
    EXPECT_TRUE(focus_in_view_60(set, {0, 0, 0}, 400));
    EXPECT_FALSE(focus_in_view_60(set, {0, 0, 0}, 100));
  }
}

TEST(FocusQueries, TheRayRunsFromTheEyeTowardsThePointToOneMetreShort) {
  const std::vector<FocusPoint> one = {viewer({0, 0, 0}, {0, 0, 1})};
  Vec3 from, direction;
  float distance = 0;
  const auto record = [&](const Vec3& f, const Vec3& d, float r) {
    from = f, direction = d, distance = r;
    return false;
  };
  EXPECT_TRUE(focus_sees_clear({one}, {0, 1.5f, 11}, 20, record));
  EXPECT_EQ(from, (Vec3{0, 1.5f, 0}));
  EXPECT_EQ(direction, (Vec3{0, 0, 1}));
  EXPECT_FLOAT_EQ(distance, 10);
}

TEST(FocusNearOrSees, IsNearThenTestsThePointRaisedOneMetre) {
  const std::vector<FocusPoint> one = {viewer({0, 0, 0}, {0, 0, 1})};
  // 20 m behind: near.
  EXPECT_TRUE(focus_near_or_sees({one}, {0, 0, -20}, 10, always_hit));
  // 200 m ahead: seen by the only focus point whatever the view range, unless the ray hits.
  EXPECT_TRUE(focus_near_or_sees({one}, {0, 0, 200}, 10, no_hit));
  EXPECT_FALSE(focus_near_or_sees({one}, {0, 0, 200}, 10, always_hit));
  // With more points the view range applies.
  const std::vector<FocusPoint> two = {one[0], blind({5000, 0, 0})};
  EXPECT_FALSE(focus_near_or_sees({two}, {0, 0, 200}, 150, no_hit));
  EXPECT_TRUE(focus_near_or_sees({two}, {0, 0, 200}, 250, no_hit));
  // The raised point decides: the ray is aimed 1 m above p.
  float aimed_y = 0;
  const auto aim = [&](const Vec3& f, const Vec3& d, float r) {
    aimed_y = f.y + d.y * (r + 1);
    return false;
  };
  focus_near_or_sees({one}, {0, 0, 200}, 10, aim);
  EXPECT_NEAR(aimed_y, 1.0f, 1e-3f);
  // A blind point is near but never sees; no points: neither.
  const std::vector<FocusPoint> blind_only = {blind({0, 0, 0})};
  EXPECT_TRUE(focus_near_or_sees({blind_only}, {0, 0, 29}, 500, no_hit));
  EXPECT_FALSE(focus_near_or_sees({blind_only}, {0, 0, 31}, 500, no_hit));
  EXPECT_FALSE(focus_near_or_sees({}, {0, 0, 0}, 500, no_hit));
}

TEST(PointVisibleFromFocus, IsRefusedByAnyRecordedViewThatSeesThePoint) {
  const FocusPoint f = viewer({0, 0, 0}, {0, 0, 1}, 9);
  const Vec3 p{0, 1.5f, 40};
  ViewHistory history;
  EXPECT_TRUE(point_visible_from_focus(p, f, history));
  history[9].push({{100, 0, 40}, {0, 0, 1}});  // looks past p's side
  history[3].push({{0, 0, 0}, {0, 0, 1}});     // another viewer's view does not count
  EXPECT_TRUE(point_visible_from_focus(p, f, history));
  history[9].push({{0, 0, 80}, {0, 0, -1}});  // looks back at p
  EXPECT_FALSE(point_visible_from_focus(p, f, history));
  EXPECT_FALSE(point_visible_from_focus({0, 1.5f, -40}, f, {}));
  EXPECT_FALSE(point_visible_from_focus(p, blind({0, 0, 0}), {}));
  // The same through the focus list, within range only.
  const std::vector<FocusPoint> list = {f};
  EXPECT_TRUE(focus_sees_unoccluded({list}, {}, p, 50));
  EXPECT_FALSE(focus_sees_unoccluded({list}, {}, p, 30));
  EXPECT_FALSE(focus_sees_unoccluded({list}, history, p, 50));
}

TEST(ViewRing, KeepsTheLatestTwentyViewsOldestFirst) {
  ViewRing ring;
  for (int i = 0; i < 25; ++i) ring.push({{static_cast<float>(i), 0, 0}, {0, 0, 1}});
  ASSERT_EQ(ring.size(), ViewRing::capacity);
  for (std::size_t i = 0; i < ring.size(); ++i) EXPECT_EQ(ring[i].position.x, static_cast<float>(i + 5));
}

TEST(GridNearest, SearchesRingByRingAndKeepsTheFirstOfEqualDistances) {
  const auto grid_of = [](std::vector<Vec3> at) {
    std::vector<FocusPoint> points;
    for (const Vec3& p : at) points.push_back(blind(p));
    return build_focus_grid(padded(points), 128).value();
  };
  const Vec3 far{5000, 0, 5000};  // the padding sits around here
  struct Case {
    const char* name;
    std::vector<Vec3> at;
    Vec3 p;
    std::uint64_t index;
    float distance;
  };
  const std::vector<Case> cases = {
      // Three cells away, still found.
      {"three cells away", {{3 * 128 + 10, 0, 10}}, {10, 0, 10}, 0, 384},
      // From near the edge of cell 0: ring 1 at 130 m (not below 128) does not end the search
      // before ring 2, where an entry at 129.5 m wins.
      {"ring 1 at 130 m, ring 2 nearer", {{-3, 0, 64}, {256.5f, 0, 64}}, {127, 0, 64}, 1, 129.5f},
      {"ring 1 nearer than ring 2", {{-2, 0, 64}, {257, 0, 64}}, {127, 0, 64}, 0, 129},
      {"equal distances keep the first met", {{70, 0, 60}, {50, 0, 60}}, {60, 0, 60}, 0, 10},
      {"equal distances in two cells", {{60, 0, 140}, {60, 0, -20}}, {60, 0, 60}, 1, 80},
  };
  for (const auto& c : cases) {
    const auto found = grid_nearest(grid_of(c.at), c.p);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->index, c.index) << c.name;
    EXPECT_FLOAT_EQ(found->distance, c.distance) << c.name;
  }
  // Only the padding, 4 cells and more away: the nearest of it.
  const auto padding = grid_of({far});
  EXPECT_EQ(grid_nearest(padding, {5010, 0, 5000})->index, 0u);
  // Points at the far ends of the saturated cells cost their own cells only.
  auto huge = grid_of({{1e30f, 0, 1e30f}, {-1e30f, 0, -1e30f}});
  EXPECT_EQ(grid_nearest(huge, {0, 0, 0})->index, 2u);
  FocusGrid empty;
  EXPECT_FALSE(grid_nearest(empty, {0, 0, 0}));
}

// The search as the rings are defined: every cell of ring n, x then z ascending, looked up.
std::optional<FocusNearest> walked_nearest(const FocusGrid& grid, const Vec3& p) {
  const FocusCell c = focus_cell_of(p, grid.cell_size);
  std::optional<FocusNearest> best;
  for (std::int64_t n = 0; n <= 4096; ++n) {
    if (best && best->distance < static_cast<float>(n - 1) * grid.cell_size) break;
    for (std::int64_t x = c.x - n; x <= c.x + n; ++x)
      for (std::int64_t z = c.z - n; z <= c.z + n; ++z) {
        if (std::max(std::abs(x - c.x), std::abs(z - c.z)) != n) continue;
        const auto cell = grid.cells.find({static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
        if (cell == grid.cells.end()) continue;
        for (const std::uint32_t index : cell->second) {
          const float d = std::hypot(p.x - grid.positions[index].x, p.z - grid.positions[index].z);
          if (!best ? !std::isnan(d) : d < best->distance) best = FocusNearest{index, d};
        }
      }
  }
  return best;
}

TEST(GridNearest, AnswersAsTheWalkOfEveryCellRingByRing) {
  // Crowds on a 10 m lattice (so that equal distances are common), spread over a few cells, asked
  // from inside and outside them.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  const auto draw = [&](int range) {
    x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
    return static_cast<float>(static_cast<int>((x * 0x2545F4914F6CDD1Dull) >> 40) % (2 * range + 1) - range);
  };
  std::size_t asked = 0, ties = 0;
  for (int round = 0; round < 300; ++round) {
    const int spread = 50 + 40 * (round % 12);
    std::vector<FocusPoint> points;
    const std::size_t count = 5 + static_cast<std::size_t>(round % 60);
    for (std::size_t i = 0; i < count; ++i) points.push_back(blind({10 * draw(spread / 10), 0, 10 * draw(spread / 10)}));
    const auto grid = build_focus_grid(points, 128);
    ASSERT_TRUE(grid);
    for (int q = 0; q < 40; ++q) {
      const Vec3 p{5 * draw(3 * spread / 5), 0, 5 * draw(3 * spread / 5)};
      const auto plain = walked_nearest(*grid, p);
      const auto found = grid_nearest(*grid, p);
      ASSERT_EQ(found.has_value(), plain.has_value());
      ASSERT_EQ(found->index, plain->index) << "round " << round << " query " << q;
      ASSERT_EQ(found->distance, plain->distance);
      ++asked;
      for (std::size_t i = 0; i < points.size(); ++i)
        if (i != plain->index && std::hypot(p.x - points[i].position.x, p.z - points[i].position.z) == plain->distance)
          ++ties;
    }
  }
  EXPECT_EQ(asked, 12000u);
  EXPECT_GT(ties, 100u);  // the order of equal distances was tried
}

// Crowds on circles around the query, so that many distances differ in their last bits only: the
// search that leaves out the points surely not nearer without their root answers as the walk.
TEST(GridNearest, PointsAtAlmostEqualDistancesAnswerAsTheWalk) {
  std::uint64_t x = 0xD1B54A32D192ED03ull;
  const auto uniform = [&] {
    x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
    return static_cast<float>((x * 0x2545F4914F6CDD1Dull) >> 40) / static_cast<float>(1ull << 24);
  };
  std::size_t near_ties = 0;
  for (int round = 0; round < 400; ++round) {
    const Vec3 p{1000 * uniform() - 500, 0, 1000 * uniform() - 500};
    const float radius = 1 + 300 * uniform();
    std::vector<FocusPoint> points;
    for (int i = 0; i < 40; ++i) {
      const float angle = 6.2831853f * uniform();
      points.push_back(blind({p.x + radius * std::cos(angle), 0, p.z + radius * std::sin(angle)}));
    }
    const auto grid = build_focus_grid(points, 128);
    ASSERT_TRUE(grid);
    const auto plain = walked_nearest(*grid, p);
    const auto found = grid_nearest(*grid, p);
    ASSERT_TRUE(plain && found);
    ASSERT_EQ(found->index, plain->index) << "round " << round;
    ASSERT_EQ(found->distance, plain->distance);
    for (const FocusPoint& f : points) {
      const float d = std::hypot(p.x - f.position.x, p.z - f.position.z);
      near_ties += d != plain->distance && std::fabs(d - plain->distance) <= 4e-7f * plain->distance;
    }
  }
  EXPECT_GT(near_ties, 200u);  // distances within a few last bits of the nearest were met
}

TEST(FocusWalk, YieldsTheEntriesOfTheWalkedCellsWithinTheRadius) {
  std::vector<FocusPoint> points;
  for (const Vec3& p : std::vector<Vec3>{{0, 0, 0}, {300, 0, 0}, {-100, 0, 100}, {50, 0, -20}, {1e30f, 0, 0}})
    points.push_back(blind(p));
  const FocusGrid grid = build_focus_grid(points, 128).value();
  const auto walked = [&](Vec3 p, float r) {
    std::vector<std::uint32_t> out;
    FocusWalk walk = focus_walk(grid, p, r);
    while (const auto i = walk.next()) out.push_back(*i);
    return out;
  };
  // Columns then rows ascending: (-1, 0) before (0, -1) before (0, 0).
  EXPECT_EQ(walked({0, 0, 0}, 200), (std::vector<std::uint32_t>{2, 3, 0}));
  EXPECT_EQ(walked({0, 0, 0}, 400), (std::vector<std::uint32_t>{2, 3, 0, 1}));
  EXPECT_EQ(walked({0, 0, 0}, std::numeric_limits<float>::infinity()), (std::vector<std::uint32_t>{2, 3, 0, 1, 4}));
  EXPECT_EQ(walked({0, 0, 0}, std::numeric_limits<float>::quiet_NaN()), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(walked({0, 0, 0}, -1), (std::vector<std::uint32_t>{}));
}

TEST(FocusQueries, SkippingTheRootForFarPointsKeepsThePlainAnswers) {
  // The distance tests skip the root for points more than the radius apart in x or z; on points
  // scattered about the viewers, and on points exactly the radius away along an axis or just
  // beyond it, the answers must be those of the plain 2-D distance test.
  std::uint32_t seed = 12345;
  const auto next = [&](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  std::vector<FocusPoint> points;
  for (int i = 0; i < 12; ++i) {
    const float yaw = next(0, 6.2831855f);
    points.push_back(viewer({next(-300, 300), 0, next(-300, 300)}, {std::sin(yaw), 0, std::cos(yaw)},
                            static_cast<std::uint32_t>(i)));
  }
  points.push_back(blind({0, 0, 0}));
  const Both both(points);
  ASSERT_TRUE(both.grid);
  const auto plain_view = [&](const Vec3& p, float radius, float min_dot) {
    for (const FocusPoint& f : points) {
      if (!(std::hypot(p.x - f.position.x, p.z - f.position.z) <= radius) || !f.has_view()) continue;
      const Vec3 d{p.x - f.eye.x, p.y - f.eye.y, p.z - f.eye.z};
      const float inverse = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      if (!(std::isfinite(inverse) && inverse > 0)) continue;
      if (d.x * inverse * f.look.x + d.y * inverse * f.look.y + d.z * inverse * f.look.z > min_dot) return true;
    }
    return false;
  };
  struct Probe {
    Vec3 p;
    float radius;
  };
  std::vector<Probe> probes;
  for (int i = 0; i < 400; ++i) probes.push_back({{next(-500, 500), next(0, 3), next(-500, 500)}, next(0, 250)});
  for (const FocusPoint& f : points)
    for (const float r : {20.0f, 75.5f})
      for (const float off : {r, std::nextafter(r, 100.0f)}) {
        probes.push_back({{f.position.x + off, 1, f.position.z}, r});
        probes.push_back({{f.position.x, 1, f.position.z - off}, r});
        probes.push_back({{f.position.x + off, 1, f.position.z + 0.001f}, r});
      }
  int seen = 0, walked = 0;
  for (const Probe& q : probes) {
    const bool view_60 = plain_view(q.p, q.radius, 0.5f), view_70 = plain_view(q.p, q.radius, 0.342f);
    seen += view_70;
    for (const FocusSet set : {both.listed(), both.gridded()}) {
      ASSERT_EQ(focus_in_view_60(set, q.p, q.radius), view_60) << q.p.x << " " << q.p.z << " " << q.radius;
      ASSERT_EQ(focus_in_view_70(set, q.p, q.radius), view_70) << q.p.x << " " << q.p.z << " " << q.radius;
    }
    std::vector<std::uint32_t> expected, got;
    for (std::uint32_t i = 0; i < points.size(); ++i)
      if (std::hypot(q.p.x - points[i].position.x, q.p.z - points[i].position.z) <= q.radius) expected.push_back(i);
    FocusWalk walk = focus_walk(*both.grid, q.p, q.radius);
    while (const auto i = walk.next()) got.push_back(*i);
    std::ranges::sort(got);
    ASSERT_EQ(got, expected) << q.p.x << " " << q.p.z << " " << q.radius;
    walked += !got.empty();
  }
  EXPECT_GT(seen, 20);
  EXPECT_GT(walked, 100);
}

}  // namespace
}  // namespace brenvik::game
