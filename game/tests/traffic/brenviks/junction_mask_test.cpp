#include "brenvik/game/traffic/brenviks/junction_mask.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <memory>

#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

// Streets from a centre node at the origin to 100 m west, east, north (and south when `cross`).
RoadGraph junction(bool cross, bool bend_only = false) {
  testkit::world::RoadNetworkBuilder b;
  const auto centre = b.node(0, 0);
  b.street(b.node(-10000, 0), centre);
  if (!bend_only) b.street(centre, b.node(10000, 0));
  b.street(centre, b.node(0, 10000));
  if (cross) b.street(centre, b.node(0, -10000));
  return build_road_graph(testkit::world::read_network(b.spec()));
}

std::uint32_t centre_of(const RoadGraph& g) {
  for (std::uint32_t i = 0; i < g.node_points.size(); ++i)
    if (std::abs(g.node_points[i].x) < 0.01f && std::abs(g.node_points[i].z) < 0.01f) return i;
  ADD_FAILURE() << "no centre node";
  return 0;
}

// A route from 60 m west straight through the junction to 60 m east; the car 30 m west of it.
const std::vector<Vec3> through{{-60, 0, 0}, {-20, 0, 0}, {20, 0, 0}, {60, 0, 0}};
RouteContext context_at(float x) { return {through, 0, x, 0, 70, 2, 70, 2}; }

TEST(JunctionMask, AFleeingRouteHoldsTheCrossTrafficAndTheWayBack) {
  for (const bool cross : {false, true}) {
    const RoadGraph g = junction(cross);
    const auto held = junction_mask(g, context_at(-30), centre_of(g));
    ASSERT_TRUE(held) << cross;
    EXPECT_EQ(held->first, centre_of(g));
    const std::uint32_t arrivals = held->second & 0x1F, departures = held->second >> 5;
    // Only the cars arriving along the route may go on; the exit back west is closed.
    EXPECT_EQ(std::popcount(arrivals), 1) << cross;
    EXPECT_EQ(std::popcount(departures), 4) << cross;
  }
}

TEST(JunctionMask, NothingForABendAFarNodeOrAMissedNode) {
  const RoadGraph bend = junction(false, true);
  EXPECT_FALSE(junction_mask(bend, context_at(-30), centre_of(bend)));
  const RoadGraph g = junction(true);
  EXPECT_FALSE(junction_mask(g, context_at(-200), centre_of(g)));  // beyond both reaches
  const std::vector<Vec3> away{{-60, 0, 40}, {-20, 0, 40}, {20, 0, 40}};
  const RouteContext parallel{away, 0, -30, 40, 70, 1, 70, 1};
  EXPECT_FALSE(junction_mask(g, parallel, centre_of(g)));  // the route passes 40 m from the node
}

}  // namespace
}  // namespace brenvik::game::traffic
