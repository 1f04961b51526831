#include "brenvik/game/traffic/drive/may_enter.hpp"

#include <gtest/gtest.h>

#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::world::between;

// Lane `in` runs east into junction J; from it `to_east` leads on east and `to_north` north.
// A second lane comes from the south into J, and its connector east conflicts with ours.
struct Cross {
  std::shared_ptr<RoadGraph> g;
  SegmentId in = 0, east = 0, north = 0, to_east = 0, to_north = 0;
};
Cross cross() {
  testkit::world::RoadNetworkBuilder b;
  const auto w = b.node(0, 0), j = b.node(10000, 0), e = b.node(20000, 0), n = b.node(10000, 10000),
             s = b.node(10000, -10000);
  b.link(between(w, j));
  b.link(between(j, e));
  b.link(between(j, n));
  b.link(between(s, j));
  Cross c;
  c.g = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
  c.in = c.g->lane_by_link.at(0);
  c.east = c.g->lane_by_link.at(1);
  c.north = c.g->lane_by_link.at(2);
  for (const SegmentId id : c.g->segments[c.in].next)
    (std::get<Connector>(c.g->segments[id].kind).to == c.east ? c.to_east : c.to_north) = id;
  return c;
}

struct Scene {
  Cross c = cross();
  TrafficState s;
  JunctionMarks marks;
  std::vector<SegmentCar> by_segment;
  Scene() : s(new_traffic_state({}, c.g, std::nullopt, 600, 24301)) {
    TrafficModel m;
    m.name = "saloon";
    add_traffic_model(s, m);
  }
  void add_car(SegmentId on, float at, float v) {
    TrafficCar car = new_traffic_car(s, CarId{static_cast<std::uint32_t>(s.cars.size() + 1)}, 0, 0, 0, order::None{},
                                     {on}, at);
    car.v = v;
    s.cars.push_back(std::move(car));
  }
  MayEnter test() {
    build_cars_by_segment(s.cars, by_segment);
    build_junction_marks(*c.g, s.cars, s.riders, marks);
    return MayEnter{std::nullopt, c.g.get(), &marks, by_segment, 2.25f, &s, true, 3, 5, 2, 0.9f};
  }
};

TEST(MayEnter, AcceptsAFreeJunctionAndRefusesHeldArms) {
  Scene scene;
  MayEnter may = scene.test();
  EXPECT_TRUE(may(scene.c.to_east));
  EXPECT_TRUE(may(scene.c.to_north));
  // A hold whose mask lets through only the departure arm of the east exit.
  const unsigned east_arm = scene.c.g->segments[scene.c.east].arms & 15u;
  may.hold_mask = 1u << (east_arm + 5);
  EXPECT_TRUE(may(scene.c.to_east));
  EXPECT_FALSE(may(scene.c.to_north));
  may.hold_mask = 0;
  EXPECT_FALSE(may(scene.c.to_east));
}

TEST(MayEnter, RefusesWhileAConflictingSegmentIsInUse) {
  Scene scene;
  const auto& conflicts = scene.c.g->segments[scene.c.to_north].conflicts;
  ASSERT_FALSE(conflicts.empty());
  scene.add_car(conflicts.front(), 1, 5);  // a car on a crossing connector
  MayEnter may = scene.test();
  EXPECT_FALSE(may(scene.c.to_north));
}

TEST(MayEnter, RefusesAnExitBlockedByASlowCarNearItsStart) {
  struct Case {
    float at, v;
    bool enters;
  };
  // 2 L + 3 = 7.5 m.
  const std::vector<Case> cases = {{5, 0, false}, {7.5f, 2, false}, {7.6f, 0, true}, {5, 2.1f, true}};
  for (const auto& c : cases) {
    Scene scene;
    scene.add_car(scene.c.east, c.at, c.v);
    EXPECT_EQ(scene.test()(scene.c.to_east), c.enters) << c.at << " " << c.v;
  }
}

TEST(MayEnter, LooksAtTheLightBeyondAShortExit) {
  Scene scene;
  auto& east = scene.c.g->segments[scene.c.east];
  east.lights = 1;  // green from 2 s to 12 s, amber to 14 s
  const float length = east.length;
  MayEnter may = scene.test();
  scene.s.clock = 5;
  // A long exit is not looked at.
  EXPECT_EQ(may(scene.c.to_east), true);
  ASSERT_GT(length, 30.0f);
  east.length = 20;  // short from here on (only its length and lights are read)
  EXPECT_TRUE(may(scene.c.to_east));
  scene.s.clock = 20;  // red by then
  EXPECT_FALSE(may(scene.c.to_east));
  may.signals_apply = false;  // a roaming car ignores it
  EXPECT_TRUE(may(scene.c.to_east));
  east.lights = 255;  // every slot: skipped
  may.signals_apply = true;
  EXPECT_TRUE(may(scene.c.to_east));
}

TEST(MayEnter, RefusesWhenARiderWillCrossTheJunctionSegment) {
  Scene scene;
  scene.s.rider_settings = RiderSettings{};
  // A rider coming up from the south on the lane into J, 10 m short of the junction.
  const SegmentId from_south = scene.c.g->lane_by_link.at(3);
  TrafficRider rider;
  rider.path = {from_south, scene.c.g->segments[from_south].next.front()};
  rider.s = scene.c.g->segments[from_south].length - 10;
  rider.v = 5;
  rider.offset = 0;
  rider.position = {100, 0, -10};
  scene.s.riders.push_back(rider);
  MayEnter may = scene.test();
  EXPECT_FALSE(may(scene.c.to_east));
  // Without rider settings the riders are not looked at; a rider far away does not count.
  scene.s.rider_settings.reset();
  EXPECT_TRUE(may(scene.c.to_east));
  scene.s.rider_settings = RiderSettings{};
  scene.s.riders[0].position = {100, 0, -900};
  scene.s.riders[0].s = 0;
  EXPECT_TRUE(may(scene.c.to_east));
}

}  // namespace
}  // namespace brenvik::game::traffic
