#include "brenvik/game/traffic/brenvik/route_geometry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace brenvik::game::traffic {
namespace {

// Four pieces northward of 10, 20, 30 and 40 m, rising 1 m a piece.
std::vector<Vec3> north_route() { return {{0, 0, 0}, {0, 1, 10}, {0, 2, 30}, {0, 3, 60}, {0, 4, 100}}; }

TEST(RouteAdvance, WalksAcrossPiecesAndStopsAtBothEnds) {
  const auto r = north_route();
  struct Case {
    std::uint64_t piece;
    float fraction, distance;
    RoutePosition want;
  } cases[] = {
      {0, 0, 5, {0, 0.5f}},     {0, 0.5f, 10, {1, 0.25f}}, {0, 0, 30, {1, 1}},    {1, 0, 25, {2, 5.0f / 30.0f}},
      {0, 0, 1000, {3, 1}},     {2, 0, -5, {2, 0}},        {9, 0.5f, 0, {3, 0.5f}}, {3, 1, 7, {3, 1}},
  };
  for (const auto& c : cases) {
    const RoutePosition got = route_advance(r, c.piece, c.fraction, c.distance);
    EXPECT_EQ(got.piece, c.want.piece) << c.piece << " " << c.fraction << " " << c.distance;
    EXPECT_NEAR(got.fraction, c.want.fraction, 1e-6f) << c.piece << " " << c.fraction << " " << c.distance;
  }
  // 1000 m on a 100 m route: the end, never past it.
  EXPECT_EQ(route_advance(r, 0, 0, 1000), (RoutePosition{3, 1}));
  EXPECT_EQ(route_advance(std::vector<Vec3>{{1, 2, 3}}, 0, 0, 5), (RoutePosition{0, 1}));
}

TEST(RouteAdvance, PassesOverAZeroLengthPieceOnlyWithDistanceLeft) {
  const std::vector<Vec3> r{{0, 0, 0}, {0, 0, 10}, {0, 5, 10}, {0, 0, 20}};  // piece 1 has no horizontal length
  EXPECT_EQ(route_advance(r, 1, 0, 0), (RoutePosition{1, 0}));
  const RoutePosition on = route_advance(r, 1, 0, 0.5f);
  EXPECT_EQ(on.piece, 2u);
  EXPECT_NEAR(on.fraction, 0.05f, 1e-6f);
  // Lengths are horizontal: the climb of piece 1 counts for nothing.
  EXPECT_EQ(route_advance(r, 0, 0, 10).piece, 0u);
  EXPECT_EQ(route_advance(r, 0, 0, 10.001f).piece, 2u);
}

TEST(RoutePointAfter, InterpolatesAllThreeAxes) {
  const auto r = north_route();
  const RoutePointAt p = route_point_after(r, 0, 0, 20);  // half of piece 1
  EXPECT_EQ(p.piece, 1u);
  EXPECT_NEAR(p.point.z, 20.0f, 1e-5f);
  EXPECT_NEAR(p.point.y, 1.5f, 1e-6f);
  EXPECT_EQ(route_point_after(std::vector<Vec3>{{1, 2, 3}}, 0, 0, 5).point, (Vec3{1, 2, 3}));
  EXPECT_EQ(route_point_after(std::vector<Vec3>{}, 0, 0, 5).point, (Vec3{}));
}

TEST(RouteFrameAt, TakesTheAxisTowardsTheSecondEdgeAndMeasuresWidths) {
  const std::vector<Vec3> r{{0, 0, 0}, {0, 0, 10}, {0, 0, 20}};
  // Road edges: first 2 m to -x, second 3 m to +x, then 4 m and 5 m.
  const std::vector<PointEdges> edges{{{-2, 0, 0}, {3, 0, 0}}, {{-4, 0, 10}, {5, 0, 10}}};
  const RouteFrame f = route_frame_at(edges, r, 0, 0.5f);
  EXPECT_EQ(f.point, (Vec3{0, 0, 5}));
  EXPECT_FLOAT_EQ(f.axis_x, 1.0f);  // towards the second edge (+x)
  EXPECT_FLOAT_EQ(f.axis_z, 0.0f);
  EXPECT_FLOAT_EQ(f.left_width, 3.0f);
  EXPECT_FLOAT_EQ(f.right_width, 4.0f);
  // Mirrored edges flip the axis.
  const std::vector<PointEdges> mirrored{{{2, 0, 0}, {-3, 0, 0}}, {{4, 0, 10}, {-5, 0, 10}}};
  EXPECT_FLOAT_EQ(route_frame_at(mirrored, r, 0, 0.5f).axis_x, -1.0f);
  // The edge list ends one point early: the last piece has no edges, widths 0, axis (-dz, dx).
  const RouteFrame last = route_frame_at(edges, r, 1, 0.5f);
  EXPECT_EQ(last.left_width, 0.0f);
  EXPECT_EQ(last.right_width, 0.0f);
  EXPECT_FLOAT_EQ(last.axis_x, -1.0f);
  EXPECT_DEATH(route_frame_at(edges, r, 2, 0), "");
}

TEST(RouteLocate, FindsTheNearestPieceInItsWindow) {
  std::vector<Vec3> r;
  for (int i = 0; i <= 20; ++i) r.push_back({0, 0, 10.0f * i});
  struct Case {
    std::uint64_t cursor;
    Vec3 at;
    RoutePosition want;
  } cases[] = {
      {0, {1, 0, 25}, {2, 0.5f}},
      {10, {1, 0, 85}, {8, 0.5f}},       // cursor - 2 reaches back to piece 8
      {10, {1, 0, 75}, {8, 0}},          // piece 7 lies outside the window
      {10, {1, 0, 185}, {18, 0.5f}},     // cursor + 8
      {10, {1, 0, 195}, {18, 1}},        // piece 19 lies outside the window
      {500, {1, 0, 195}, {19, 0.5f}},    // a cursor beyond the route keeps the last piece
      {std::numeric_limits<std::uint64_t>::max(), {0, 0, 5}, {19, 0}},
      {3, {0, 0, 30}, {3, 0}},           // exactly on a boundary: the later piece
  };
  for (const auto& c : cases) {
    const RoutePosition got = route_locate(r, c.cursor, c.at);
    EXPECT_EQ(got.piece, c.want.piece) << c.cursor << " " << c.at.z;
    EXPECT_NEAR(got.fraction, c.want.fraction, 1e-6f) << c.cursor << " " << c.at.z;
  }
  EXPECT_EQ(route_locate(std::vector<Vec3>{{0, 0, 0}}, 0, {5, 0, 5}), (RoutePosition{0, 1}));
}

TEST(RouteNearestPiece, KeepsTheEarlierPieceOnTiesAndUsesTheStartPoint) {
  // A hairpin: pieces 0 and 2 lie equally near to (5, 0, 5).
  const std::vector<Vec3> r{{0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 0}};
  RouteQuery q{r, 99, {}, {5, 0, 5}, 0, 1};
  auto n = route_nearest_piece(q, 0, 2);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->piece, 0u);
  EXPECT_FLOAT_EQ(n->distance, 5.0f);
  EXPECT_FLOAT_EQ(n->direction_z, 1.0f);
  // Piece 1 only: nearer than nothing.
  n = route_nearest_piece(q, 1, 1);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->piece, 1u);
  EXPECT_FLOAT_EQ(n->direction_x, 1.0f);
  // The car stands at (4, 0, 5): piece 0 starts there, so it is 1 m from the query point.
  q.start = 0;
  q.start_point = {4, 0, 5};
  n = route_nearest_piece(q, 0, 2);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->piece, 0u);
  EXPECT_NEAR(n->distance, 1.0f, 1e-5f);
  // A range past the route's end is clipped; an empty route has nothing.
  EXPECT_EQ(route_nearest_piece(q, 5, 9), std::nullopt);
  EXPECT_EQ(route_nearest_piece(RouteQuery{std::span<const Vec3>{}, 0, {}, {}, 0, 1}, 0, 3), std::nullopt);
  // A degenerate piece has a zero direction.
  const std::vector<Vec3> dot{{1, 0, 1}, {1, 0, 1}};
  n = route_nearest_piece(RouteQuery{dot, 9, {}, {0, 0, 0}, 0, 1}, 0, 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->direction_x, 0.0f);
  EXPECT_EQ(n->direction_z, 0.0f);
}

TEST(RoutePieceOpposes, NeedsANearPieceRunningAgainstTheHeading) {
  const std::vector<Vec3> r{{0, 0, 0}, {0, 0, 100}};
  struct Case {
    Vec3 at;
    float hx, hz;
    bool want;
  } cases[] = {
      {{5.9f, 0, 50}, 0, -1, true},   {{6.0f, 0, 50}, 0, -1, false},  // strictly within 6 m
      {{1, 0, 50}, 0, 1, false},       {{1, 0, 50}, 0.8f, -0.6f, false},  // dot -0.6
      {{1, 0, 50}, 0.6f, -0.8f, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(route_piece_opposes(RouteQuery{r, 9, {}, c.at, c.hx, c.hz}, 0), c.want) << c.at.x << " " << c.hz;
  EXPECT_FALSE(route_piece_opposes(RouteQuery{r, 9, {}, {0, 0, 50}, 0, -1}, 1));
}

TEST(RouteCorridorContains, TestsTheStretchAheadWithinTheEdges) {
  const std::vector<Vec3> r{{0, 0, 0}, {0, 0, 10}, {0, 0, 20}};
  RoutePlan open;  // without edges: 5 m either side
  struct Case {
    Vec3 at;
    std::uint64_t piece;
    bool want;
  } cases[] = {
      {{4.9f, 0, 8}, 0, true},  {{-5, 0, 8}, 0, true},  {{5.1f, 0, 8}, 0, false},
      {{0, 0, 3}, 0, false},     // behind the car on its own piece (cursor fraction 0.4)
      {{0, 0, 3}, 1, false},     // before piece 1 starts
      {{0, 0, 12}, 0, false},    // beyond the end of the tested piece
      {{0, 0, 12}, 1, true},     {{0, 0, 12}, 2, false},  // no piece 2
  };
  for (const auto& c : cases)
    EXPECT_EQ(route_corridor_contains(open, r, 0, 0.4f, c.at, c.piece).inside, c.want) << c.at.x << " " << c.at.z;
  EXPECT_TRUE(route_corridor_contains(open, r, 1, 0.4f, {0, 0, 3}, 0).inside);  // not the cursor's piece
  // With edges: 2 m to the first side (-x), 3 m to the second (+x), each widened by 1.5 m.
  RoutePlan edged;
  for (float z : {0.0f, 10.0f, 20.0f}) edged.edges.push_back({{-2, 0, z}, {3, 0, z}});
  const CorridorTest in = route_corridor_contains(edged, r, 0, 0, {4.4f, 0, 5}, 0);
  EXPECT_TRUE(in.inside);
  EXPECT_NEAR(in.lateral, 4.4f, 1e-6f);
  EXPECT_FALSE(route_corridor_contains(edged, r, 0, 0, {4.6f, 0, 5}, 0).inside);
  EXPECT_TRUE(route_corridor_contains(edged, r, 0, 0, {-3.4f, 0, 5}, 0).inside);
  EXPECT_FALSE(route_corridor_contains(edged, r, 0, 0, {-3.6f, 0, 5}, 0).inside);
  EXPECT_FALSE(route_corridor_contains(open, r, 0, 0, {std::numeric_limits<float>::quiet_NaN(), 0, 5}, 0).inside);
}

}  // namespace
}  // namespace brenvik::game::traffic
