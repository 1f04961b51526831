/*
 * Checks when a lane counts as an oncoming one close to a car. One car on the eastbound lane is
 * first shown to find the westbound lane beside it; the refused cases then each break one
 * condition, so a failure points at the rule concerned.
 */
#include "brenvik/game/traffic/lanes/oncoming.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::world::between;
using testkit::world::RoadNetworkBuilder;

// A street 100 m long, east along +x and back west 3.5 m beside it, and a lane 20 m north.
struct Street {
  RoadGraph g;
  SegmentId east = 0, west = 0, far = 0;
};
Street street() {
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), c = b.node(10000, 0), d = b.node(10000, 2000), e = b.node(0, 2000);
  b.link(between(a, c));
  // Swapping the end nodes is what makes this lane run west.
  b.link(between(c, a).with_offset(350));
  // Also runs west, against the car, so only its 20 m distance can rule it out.
  b.link(between(d, e));
  Street s;
  s.g = build_road_graph(testkit::world::read_network(b.spec()));
  s.east = s.g.lane_by_link.at(0);
  s.west = s.g.lane_by_link.at(1);
  s.far = s.g.lane_by_link.at(2);
  return s;
}

TEST(OncomingLaneNear, FindsTheLaneBesideRunningAgainstTheCar) {
  const Street s = street();
  // In order: the car's own lane, its position in metres, its heading and the lanes to ignore.
  const OncomingContext car{s.east, {50, 0, 0}, {1, 0, 0}, {}};
  const auto found = oncoming_lane_near(s.g, car, s.west);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, s.west);
  EXPECT_NEAR(found->distance, 3.5f, 1e-3f);
  EXPECT_NEAR(found->point.x, 50, 1e-3f);
  struct Case {
    const char* name;
    OncomingContext car;
    SegmentId id;
  };
  const std::vector<SegmentId> ignored = {s.west};
  // Each row departs from the accepted car in one respect. In the last, the west lane ends at x =
  // 0, so from x = 0.5 only half a metre of it remains.
  const std::vector<Case> refused = {
      {"the car's own lane", {s.west, {50, 0, 0}, {1, 0, 0}, {}}, s.west},
      {"ignored", {s.east, {50, 0, 0}, {1, 0, 0}, ignored}, s.west},
      {"running the same way", {s.east, {50, 0, 0}, {-1, 0, 0}, {}}, s.west},
      {"farther than 8 m", {s.east, {50, 0, 0}, {1, 0, 0}, {}}, s.far},
      {"2 m above", {s.east, {50, 2.5f, 0}, {1, 0, 0}, {}}, s.west},
      {"less than 1 m of it left", {s.east, {0.5f, 0, 0}, {1, 0, 0}, {}}, s.west},
  };
  for (const auto& c : refused) EXPECT_FALSE(oncoming_lane_near(s.g, c.car, c.id)) << c.name;
  // A connector is never an oncoming lane.
  for (SegmentId id = 0; id < s.g.segments.size(); ++id)
    if (is_connector(s.g.segments[id].kind)) {
      EXPECT_FALSE(oncoming_lane_near(s.g, car, id));
    }
}

}  // namespace
}  // namespace brenvik::game::traffic
