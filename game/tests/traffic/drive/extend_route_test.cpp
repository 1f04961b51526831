#include "brenvik/game/traffic/drive/extend_route.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "brenvik/testkit/world/traffic.hpp"

namespace brenvik::game::traffic {
namespace {

std::shared_ptr<const RoadGraph> grid_graph(std::uint32_t double_every) {
  testkit::world::StreetGridOptions options;
  options.columns = options.rows = 6;
  options.signals = true;
  options.double_lane_every = double_every;
  return std::make_shared<const RoadGraph>(build_road_graph(testkit::world::read_network(testkit::world::street_grid(options))));
}

TrafficCar car_on(SegmentId lane, float v) {
  TrafficCar car;
  car.id = CarId{7};
  car.route = {lane};
  car.v = v;
  return car;
}

// Every entry follows the one before, and the route reaches the look-ahead or its bound.
void expect_connected(const RoadGraph& g, const TrafficCar& car) {
  for (std::size_t i = 1; i < car.route.size(); ++i) {
    const auto& next = g.segments[car.route[i - 1]].next;
    EXPECT_TRUE(std::ranges::find(next, car.route[i]) != next.end()) << i;
  }
}

float ahead_of(const RoadGraph& g, const TrafficCar& car) {
  float ahead = -car.s;
  for (const SegmentId id : car.route) ahead += g.segments[id].length;
  return ahead;
}

TEST(ExtendRoute, ReachesTheLookAheadAlongConnectedExits) {
  for (const std::uint8_t lane_logic : {0, 1}) {
    const auto g = grid_graph(lane_logic ? 2 : 0);
    TrafficState s = new_traffic_state({}, g, std::nullopt, 600, 24301);
    s.lane_logic = lane_logic;
    TrafficCar car = car_on(g->lane_by_link.at(0), 0);
    extend_route(s, car);
    expect_connected(*g, car);
    // Standing: 30 m (60 m with the lane logic); the entry before the last did not reach it.
    const float look_ahead = lane_logic ? 60.0f : 30.0f;
    EXPECT_GE(ahead_of(*g, car), look_ahead);
    TrafficCar shorter = car_on(0, 0);
    shorter.route.assign(car.route.begin(), car.route.end() - 1);
    EXPECT_LT(ahead_of(*g, shorter), look_ahead);
  }
}

// The route grows exactly when the whole route, less the car's place, falls short of the
// look-ahead: for routes ending at each entry of a long one (lanes and the short connectors), and
// places before the route, inside its first entry, past it and at either side of the look-ahead.
TEST(ExtendRoute, GrowsOnlyWhenTheWholeRouteFallsShort) {
  for (const std::uint8_t lane_logic : {0, 1}) {
    const auto g = grid_graph(lane_logic ? 2 : 0);
    TrafficState s = new_traffic_state({}, g, std::nullopt, 600, 24301);
    s.lane_logic = lane_logic;
    TrafficCar base = car_on(g->lane_by_link.at(0), 30);  // a look-ahead of 480 m (315 m without the lane logic)
    extend_route(s, base);
    ASSERT_GE(base.route.size(), 4u) << int{lane_logic};
    const float look_ahead = lane_logic ? 60.0f : 30.0f;  // standing
    for (std::size_t entries = 1; entries <= base.route.size(); ++entries) {
      TrafficCar whole = car_on(base.route[0], 0);
      whole.route.assign(base.route.begin(), base.route.begin() + static_cast<std::ptrdiff_t>(entries));
      const float first = g->segments[whole.route[0]].length;
      const float total = ahead_of(*g, whole);
      for (const float place : {-200.0f, -1.0f, 0.0f, first - 1, first + 5, total - look_ahead - 1,
                                total - look_ahead + 1, total - 1}) {
        TrafficCar car = car_on(base.route[0], 0);
        car.route = whole.route;
        car.s = place;
        const bool short_of_it = ahead_of(*g, car) < look_ahead;
        extend_route(s, car);
        EXPECT_EQ(car.route.size() > whole.route.size(), short_of_it) << entries << " " << place;
        EXPECT_TRUE(std::equal(whole.route.begin(), whole.route.end(), car.route.begin())) << entries << " " << place;
      }
    }
  }
}

TEST(ExtendRoute, NeverGrowsPastSixtyFiveEntries) {
  const auto g = grid_graph(0);
  TrafficState s = new_traffic_state({}, g, std::nullopt, 600, 24301);
  TrafficCar fast = car_on(g->lane_by_link.at(0), 200);  // a look-ahead of some 10 km
  extend_route(s, fast);
  EXPECT_EQ(fast.route.size(), max_route_entries);
  expect_connected(*g, fast);
  extend_route(s, fast);
  EXPECT_EQ(fast.route.size(), max_route_entries);
  // A route of 64 gets one more; one already longer than 65 gets none.
  fast.route.resize(64);
  extend_route(s, fast);
  EXPECT_EQ(fast.route.size(), 65u);
  for (int i = 0; i < 5; ++i) fast.route.push_back(fast.route.back());  // still far short of the look-ahead
  extend_route(s, fast);
  EXPECT_EQ(fast.route.size(), 70u);
}

TEST(ExtendRoute, StopsForAStopDistanceADeadEndAndClosedLanes) {
  const auto g = grid_graph(0);
  TrafficState s = new_traffic_state({}, g, std::nullopt, 600, 24301);
  TrafficCar stopping = car_on(g->lane_by_link.at(0), 30);
  stopping.stop_at = 10.0f;
  extend_route(s, stopping);
  EXPECT_EQ(stopping.route.size(), 1u);
  // Close every lane: no exit is open, nothing is appended.
  for (SegmentId id = 0; id < g->segments.size(); ++id)
    if (std::holds_alternative<Lane>(g->segments[id].kind)) s.closed_lanes.insert(id);
  TrafficCar closed = car_on(g->lane_by_link.at(0), 30);
  extend_route(s, closed);
  EXPECT_EQ(closed.route.size(), 1u);
}

TEST(ExtendRoute, RepeatsWithTheSameSeedOnWideRoads) {
  const auto g = grid_graph(2);
  const auto run = [&](std::uint64_t seed) {
    TrafficState s = new_traffic_state({}, g, std::nullopt, 600, seed);
    std::vector<TrafficCar> cars;
    for (SegmentId id = 0; id < g->segments.size(); ++id) {
      if (!std::holds_alternative<Lane>(g->segments[id].kind)) continue;
      cars.push_back(car_on(id, 15));
      extend_route(s, cars.back());
    }
    return cars;
  };
  const auto first = run(24301), second = run(24301);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].route, second[i].route);
    expect_connected(*g, first[i]);
    if (first[i].lane_requirement) {
      // The junction is the end of a lane on the route.
      bool on_route = false;
      for (const SegmentId id : first[i].route) on_route = on_route || g->segments[id].end_node == first[i].lane_requirement->junction;
      EXPECT_TRUE(on_route) << i;
    }
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
