/*
 * Checks how a route given in centimetres becomes a driving order, and that the route geometry
 * functions can work on the result. A shared fixture builds the path, route_order_from_path turns
 * it into an order, and two accessors reach the points and the plan inside it. The first test
 * compares the stored values, and the other two feed points and plan to the frame, corridor,
 * advance and locate functions, with and without road edges.
 */
#include "brenvik/game/traffic/brenvik/route_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brenvik/game/traffic/brenvik/route_geometry.hpp"

namespace brenvik::game::traffic {
namespace {

// A straight 100 m route along +z in 25 m pieces, centimetres; the road reaches 3 m to the
// car's left (-x) and 5 m to its right (+x), except at the last point, which has no edges.
RoutePath straight_route(bool with_edges) {
  RoutePath path;
  for (int i = 0; i <= 4; ++i) path.points.push_back({0.0f, 2500.0f * i});
  // The 7 and 8 match no coordinate the tests expect, so a conversion that read them as edge
  // positions would fail the comparison of edge 1.
  if (with_edges)
    for (int i = 0; i < 4; ++i) path.edges.push_back({-300.0f, 2500.0f * i, 7.0f, 8.0f, 500.0f, 2500.0f * i});
  path.clear_zones = {{100.0f, 5000.0f, 800.0f, 1.0f}};
  path.holds = {{17, 0b0101}, {4, 0b0010}};
  return path;
}

const std::vector<Vec3>& points_of(const DrivingOrder& order) { return std::get<order::Route>(order).points; }
// Both accessors return references into the order, so it must be a named local that outlives them.
// std::get throws if the order holds another alternative.
const RoutePlan& plan_of(const DrivingOrder& order) {
  return std::get<PlanGuide>(std::get<order::Route>(order).guide).plan();
}

TEST(RouteInput, ThePlanTakesTheRouteInMetresAndStartsAtItsInitialValues) {
  const RouteSettings settings{80, 45.0f, 3};
  const DrivingOrder order = route_order_from_path(settings, straight_route(true));
  ASSERT_EQ(points_of(order).size(), 5u);
  EXPECT_EQ(points_of(order)[4], (Vec3{0, 0, 100}));
  const RoutePlan& plan = plan_of(order);
  ASSERT_EQ(plan.clear_zones.size(), 1u);
  EXPECT_EQ(plan.clear_zones[0], (ClearZone{1, 0, 50, 8}));
  ASSERT_EQ(plan.edges.size(), 4u);
  EXPECT_EQ(plan.edges[1], (PointEdges{{-3, 0, 25}, {5, 0, 25}}));
  EXPECT_EQ(plan.holds, (std::vector<JunctionHold>{{17, 0b0101}, {4, 0b0010}}));
  EXPECT_EQ(plan.level, 80u);
  EXPECT_FLOAT_EQ(plan.sprint_distance, 45.0f);
  EXPECT_EQ(plan.mode, 3);
  // Everything else as a fresh plan holds it.
  RoutePlan expected;
  // These three lists are copied from the plan itself, so the equality below proves nothing about
  // them; the checks above do that.
  expected.clear_zones = plan.clear_zones;
  expected.edges = plan.edges;
  expected.holds = plan.holds;
  expected.level = 80;
  expected.sprint_distance = 45.0f;
  expected.mode = 3;
  EXPECT_EQ(plan, expected);
  // The literals pin the defaults: a changed default would alter both plans alike and slip through
  // the equality.
  EXPECT_EQ(plan.end_reason, 255);
  EXPECT_EQ(plan.last_reverse, 2);
  EXPECT_EQ(plan.lane, 1u);
  EXPECT_TRUE(std::isinf(plan.scan_timer));
  EXPECT_TRUE(plan.age_running);
  EXPECT_FALSE(plan.controls.has_value());
}

TEST(RouteInput, TheGeometryOfTheBuiltRouteReadsItsEdges) {
  const DrivingOrder order = route_order_from_path({}, straight_route(true));
  const auto& points = points_of(order);
  const RoutePlan& plan = plan_of(order);
  const RouteFrame mid = route_frame_at(plan.edges, points, 1, 0.5f);
  EXPECT_NEAR(mid.left_width, 3.0f, 1e-5);
  EXPECT_NEAR(mid.right_width, 5.0f, 1e-5);
  EXPECT_NEAR(mid.axis_x, 1.0f, 1e-6);  // towards the second edge
  // The last piece's end point has no edges: widths 0 there.
  const RouteFrame last = route_frame_at(plan.edges, points, 3, 0.5f);
  EXPECT_FLOAT_EQ(last.left_width, 0.0f);
  EXPECT_FLOAT_EQ(last.right_width, 0.0f);
  // The corridor reaches 1.5 m past each edge.
  EXPECT_TRUE(route_corridor_contains(plan, points, 0, 0.0f, {6.4f, 0, 30}, 1).inside);
  // The limits are 5 + 1.5 = 6.5 m on +x and -3 - 1.5 = -4.5 m on -x; each pair of probes
  // straddles one by 0.1 m.
  EXPECT_FALSE(route_corridor_contains(plan, points, 0, 0.0f, {6.6f, 0, 30}, 1).inside);
  EXPECT_TRUE(route_corridor_contains(plan, points, 0, 0.0f, {-4.4f, 0, 30}, 1).inside);
  EXPECT_FALSE(route_corridor_contains(plan, points, 0, 0.0f, {-4.6f, 0, 30}, 1).inside);
  // 60 m uses up two 25 m pieces and leaves 10 m, which is 10 / 25 = 0.4 of piece 2.
  const RoutePosition far = route_advance(points, 0, 0.0f, 60.0f);
  EXPECT_EQ(far.piece, 2u);
  EXPECT_NEAR(far.fraction, 0.4f, 1e-5);
}

TEST(RouteInput, WithoutEdgesTheCorridorIsFiveMetresEachSide) {
  const DrivingOrder order = route_order_from_path({}, straight_route(false));
  const auto& points = points_of(order);
  const RoutePlan& plan = plan_of(order);
  EXPECT_TRUE(plan.edges.empty());
  const RouteFrame f = route_frame_at(plan.edges, points, 2, 0.25f);
  EXPECT_FLOAT_EQ(f.left_width, 0.0f);
  // Piece 2 starts at 50 m, and a quarter of its 25 m adds 6.25.
  EXPECT_NEAR(f.point.z, 56.25f, 1e-4);
  // The frame reports zero widths without edges, yet the corridor uses 5 m, and a point exactly on
  // that limit counts as inside.
  const CorridorTest inside = route_corridor_contains(plan, points, 0, 0.0f, {-5.0f, 0, 60}, 2);
  EXPECT_TRUE(inside.inside);
  EXPECT_FALSE(route_corridor_contains(plan, points, 0, 0.0f, {5.1f, 0, 60}, 2).inside);
  EXPECT_EQ(route_locate(points, 0, {0.3f, 0, 75.0f}).piece, 3u);  // a boundary goes to the later piece
}

}  // namespace
}  // namespace brenvik::game::traffic
