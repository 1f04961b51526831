/*
 * Checks carrying a car's route over to new segment ids, deciding whether an exit may be used, and
 * emptying the rider list. The exit tests build a small junction graph and ask both the function
 * and the ExitIsOpen filter.
 */
#include "brenvik/game/traffic/mod/car_services.hpp"

#include <gtest/gtest.h>

#include <map>

#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

// Gives a value to each field that a remap may reset, so a reset can be told from a field left
// alone.
TrafficCar car_on(std::vector<SegmentId> route) {
  TrafficCar car;
  car.route = std::move(route);
  car.stop_at = 12.0f;
  car.replan_timer = 3;
  car.committed = 1;
  car.lane_candidate = {5, 1.0f, 0, LaneCandidate::free};
  car.lane_requirement = LaneRequirement{7, 9};
  return car;
}

TEST(RemapCarRoute, MapsUpToTheFirstMissingSegment) {
  const std::map<SegmentId, SegmentId> table = {{1, 11}, {2, 12}, {3, 13}};
  const auto map = [&](SegmentId id) -> std::optional<SegmentId> {
    const auto found = table.find(id);
    return found == table.end() ? std::nullopt : std::optional(found->second);
  };
  struct Case {
    const char* name;
    std::vector<SegmentId> route;
    bool ok;
    std::vector<SegmentId> mapped;
    bool stop_kept, committed;
  };
  // With 9 missing from the table, 1, 2, 9, 3 becomes 11, 12: segment 3 is lost although it would
  // map. A cut also drops the stop and zeroes the replan timer, and a cut down to one segment ends
  // the commitment. If the first segment does not map, the car is left as it was.
  const std::vector<Case> cases = {
      {"all mapped", {1, 2, 3}, true, {11, 12, 13}, true, true},
      {"cut after two", {1, 2, 9, 3}, true, {11, 12}, false, true},
      {"only the first", {1, 9, 2}, true, {11}, false, false},
      {"first missing", {9, 1}, false, {9, 1}, true, true},
      {"empty", {}, false, {}, true, true},
  };
  for (const auto& c : cases) {
    TrafficCar car = car_on(c.route);
    EXPECT_EQ(remap_car_route(car, map), c.ok) << c.name;
    EXPECT_EQ(car.route, c.mapped) << c.name;
    EXPECT_EQ(car.stop_at.has_value(), c.stop_kept) << c.name;
    EXPECT_EQ(car.replan_timer, c.stop_kept ? 3.0f : 0.0f) << c.name;
    EXPECT_EQ(car.committed, c.committed ? 1 : 0) << c.name;
    // A remapped car keeps no lane candidate nor requirement of the old graph.
    EXPECT_EQ(car.lane_candidate.kind == LaneCandidate::none, c.ok) << c.name;
    EXPECT_EQ(!car.lane_requirement, c.ok) << c.name;
  }
}

TEST(ExitIsOpen, RefusesClosedLanesAndRestrictedOnesUnlessExempt) {
  testkit::world::RoadNetworkBuilder b;
  // Nodes a, j and c lie in a line and n branches off at j, so the lane into j can lead to two
  // others.
  const auto a = b.node(0, 0), j = b.node(10000, 0), c = b.node(20000, 0), n = b.node(10000, 10000);
  b.link(testkit::world::between(a, j));
  b.link(testkit::world::between(j, c));
  b.link(testkit::world::between(j, n));
  auto graph = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
  const SegmentId east = graph->lane_by_link.at(1), north = graph->lane_by_link.at(2);
  graph->segments[north].restricted = true;
  SegmentId to_east = 0, to_north = 0;
  // Sorts the connectors by the lane they lead to; whatever does not lead east is taken as the way
  // north.
  for (const SegmentId id : graph->segments[graph->lane_by_link.at(0)].next)
    (std::get<Connector>(graph->segments[id].kind).to == east ? to_east : to_north) = id;
  TrafficState s = new_traffic_state({}, graph, std::nullopt, 600, 24301);
  EXPECT_TRUE(exit_is_open(s, false, to_east));
  // The connector itself is not restricted; the lane behind it is.
  EXPECT_FALSE(exit_is_open(s, false, to_north));
  EXPECT_TRUE(exit_is_open(s, true, to_north));
  s.closed_lanes.insert(east);
  // An exemption covers restricted lanes only and does not open a closed one.
  EXPECT_FALSE(exit_is_open(s, true, to_east));
  // The filter keeps a pointer, so the state must outlive it. Here it is asked about lanes
  // directly instead of connectors.
  const ExitIsOpen exempt_filter{&s, true};
  EXPECT_FALSE(exempt_filter(east));
  EXPECT_TRUE(exempt_filter(north));
}

TEST(ReleaseRiders, EmptiesTheListIntoTheReleasedIds) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, 24301);
  // An id already in the list shows that new ones are appended and do not replace it.
  s.released_riders = {1};
  for (const std::uint32_t id : {4u, 2u, 9u}) {
    TrafficRider r;
    r.id = id;
    r.path = {0};
    s.riders.push_back(r);
  }
  release_riders(s);
  EXPECT_TRUE(s.riders.empty());
  EXPECT_EQ(s.released_riders, (std::vector<std::uint32_t>{1, 4, 2, 9}));
}

}  // namespace
}  // namespace brenvik::game::traffic
