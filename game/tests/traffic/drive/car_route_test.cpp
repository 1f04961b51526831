#include "brenvik/game/traffic/drive/car_route.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::world::between;
using testkit::world::RoadNetworkBuilder;

// Lane `in` runs east 100 m into a junction; beyond it `straight` goes on east and `shifted`
// runs 3.5 m to its plus side; `to_straight` and `to_shifted` are the connectors.
struct Junction {
  RoadGraph g;
  SegmentId in = 0, straight = 0, shifted = 0, to_straight = 0, to_shifted = 0;
};
Junction junction() {
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), j = b.node(10000, 0), c = b.node(20000, 0);
  b.link(between(a, j));
  b.link(between(j, c));
  b.link(between(j, c).with_offset(350));
  Junction r;
  r.g = build_road_graph(testkit::world::read_network(b.spec()));
  r.in = r.g.lane_by_link.at(0);
  r.straight = r.g.lane_by_link.at(1);
  r.shifted = r.g.lane_by_link.at(2);
  for (const SegmentId id : r.g.segments[r.in].next)
    (std::get<Connector>(r.g.segments[id].kind).to == r.straight ? r.to_straight : r.to_shifted) = id;
  return r;
}

TrafficCar car_on(std::vector<SegmentId> route, float s) {
  TrafficCar car;
  car.route = std::move(route);
  car.s = s;
  return car;
}

TEST(AdvanceOnRoute, MovesOntoTheNextSegmentsAndStopsAtTheEnd) {
  const Junction j = junction();
  const float in_length = j.g.segments[j.in].length;
  const float connector_length = j.g.segments[j.to_straight].length;
  const float out_length = j.g.segments[j.straight].length;
  struct Case {
    const char* name;
    float s, ds;
    std::optional<SegmentId> on;
    std::size_t left;
    float s_after;
    bool waiting_cleared, committed;
  };
  const std::vector<Case> cases = {
      {"within the lane", 10, 5, j.in, 3, 15, false, true},
      {"onto the connector", in_length - 1, 1 + connector_length / 2, j.to_straight, 2, connector_length / 2, true,
       false},
      // Passing the connector cleared `committed`; reaching a lane does not set it again.
      {"across the connector", in_length - 1, 2 + connector_length, j.straight, 1, 1, true, false},
      {"past the end", 0, in_length + connector_length + out_length + 50, std::nullopt, 1, out_length, true, false},
  };
  for (const auto& c : cases) {
    TrafficCar car = car_on({j.in, j.to_straight, j.straight}, c.s);
    car.waiting = 3;
    car.committed = 1;
    EXPECT_EQ(advance_on_route(car, j.g, c.ds), c.on) << c.name;
    EXPECT_EQ(car.route.size(), c.left) << c.name;
    EXPECT_NEAR(car.s, c.s_after, 1e-3f) << c.name;
    EXPECT_EQ(car.waiting == 0, c.waiting_cleared) << c.name;
    EXPECT_EQ(car.committed, c.committed ? 1 : 0) << c.name;
  }
}

TEST(AdvanceOnRouteDeathTest, StopsOnAnEmptyRoute) {
  const Junction j = junction();
  TrafficCar car;
  EXPECT_DEATH(advance_on_route(car, j.g, 1), "car route");
}

TEST(CarLanePoint, ExtendsTheRouteStraightBeyondBothEnds) {
  const Junction j = junction();
  const TrafficCar car = car_on({j.in}, 0);
  const SegmentPlace behind = car_lane_point(car, j.g, -5);
  EXPECT_NEAR(behind.point.x, -5, 1e-3f);
  EXPECT_NEAR(behind.direction.x, 1, 1e-3f);
  const SegmentPlace beyond = car_lane_point(car, j.g, j.g.segments[j.in].length + 7);
  EXPECT_NEAR(beyond.point.x, j.g.segments[j.in].points.back().x + 7, 1e-3f);
  const SegmentPlace mid = car_lane_point(car_on({j.in, j.to_straight}, 40), j.g, 10);
  EXPECT_NEAR(mid.point.x, 50, 1e-3f);
  // The route point holds at the end instead.
  const SegmentPlace held = car_route_point(car, j.g, 500);
  EXPECT_EQ(held.point, j.g.segments[j.in].points.back());
  EXPECT_NEAR(car_route_point(car_on({j.in}, 30), j.g, -10).point.x, 30, 1e-3f);
  // Without a route: the car itself.
  TrafficCar lost;
  std::get<LanePoint>(lost.motion).pose.position = {3, 4, 5};
  EXPECT_EQ(car_lane_point(lost, j.g, 10).point, (Vec3{3, 4, 5}));
  EXPECT_EQ(car_route_point(lost, j.g, 10).direction, (Vec3{0, 0, 1}));
}

TEST(CarIsActive, DependsOnTheModeAndTheOrder) {
  struct Case {
    std::uint8_t mode;
    bool halted, released, active;
  };
  const std::vector<Case> cases = {
      {mode_ambient, true, false, true},  {mode_placed, false, false, false}, {mode_police, false, false, true},
      {mode_police, true, false, false},  {mode_mission, true, false, false}, {mode_mission, true, true, true},
      {mode_mission, false, false, true}, {mode_police_other, true, false, true},
  };
  for (const auto& c : cases) {
    TrafficCar car;
    car.mode = c.mode;
    car.released = c.released ? 1 : 0;
    car.order = c.halted ? DrivingOrder{order::Halt{}} : DrivingOrder{order::None{}};
    EXPECT_EQ(car_is_active(car), c.active) << int(c.mode) << " " << c.halted << " " << c.released;
  }
}

TEST(LaneWander, DriftsWithinTheLaneAndDrawsNewTargets) {
  core::XorShift64Star rng = core::XorShift64Star::seeded(24301);
  TrafficCar car;
  // Beyond 1.1 m: back by 0.1 m per metre, not below 1.1.
  car.lateral = -1.5f;
  car.wander_target = -3;
  lane_wander(car, rng, 2, true);
  EXPECT_FLOAT_EQ(car.lateral, -1.3f);
  EXPECT_FLOAT_EQ(car.wander_target, -1.1f);
  lane_wander(car, rng, 5, true);
  EXPECT_FLOAT_EQ(car.lateral, -1.1f);
  // Not enabled: back to the line by 2 % a step.
  car.lateral = 1;
  lane_wander(car, rng, 1, false);
  EXPECT_FLOAT_EQ(car.lateral, 0.98f);
  // A lateral goal stops the wander altogether.
  car.side_shift = {0.5f, 1};
  car.lateral_speed = 2;
  lane_wander(car, rng, 1, true);
  EXPECT_EQ(car.lateral_speed, 2.0f);
  car.side_shift = {};
  // The distance runs out: u1 then u2 give the new distance and target.
  const std::uint64_t before = rng.state;
  car.lateral = 0;
  car.wander_left = 0.5f;
  lane_wander(car, rng, 1, true);
  core::XorShift64Star same{before};
  const float u1 = same.uniform(), u2 = same.uniform();
  EXPECT_FLOAT_EQ(car.wander_target, u2 * 0.99f - 0.5f);
  EXPECT_FLOAT_EQ(car.wander_left, u1 * 20 + 10);
  EXPECT_FLOAT_EQ(car.lateral, car.wander_target * (1 / car.wander_left));
  EXPECT_EQ(car.lateral_speed, 0.0f);
}

TEST(LaneChangeOffset, HoldsTheOldLineThroughTheConnectorThenEasesOut) {
  const Junction j = junction();
  const float shift = std::abs(connector_ends(j.g, j.to_shifted));
  ASSERT_GE(shift, 3.0f);
  TrafficCar car = car_on({j.to_shifted, j.shifted}, j.g.segments[j.to_shifted].length * 0.5f);
  lane_change_offset(car, j.g, 0, 0.1f, 1.0f / 120);
  // Halfway through the connector the car keeps to the old lane's line: the nudge takes it back
  // by the ground covered sideways, up to the whole shift.
  EXPECT_GT(std::abs(car.nudge), 0.3f);
  EXPECT_LE(std::abs(car.nudge), shift + 0.01f);
  EXPECT_NEAR(std::abs(car.nudge_dir.z), 1, 1e-3f);
  // A straight connector leaves the nudge to the spring.
  TrafficCar straight = car_on({j.to_straight, j.straight}, 1);
  lane_change_offset(straight, j.g, 0, 0.1f, 1.0f / 120);
  EXPECT_EQ(straight.nudge, 0.0f);
  // On the lane the spring eases the nudge to nothing over distance, without overshoot past 0.
  TrafficCar after = car_on({j.shifted}, 1);
  after.nudge = -3.5f;
  after.nudge_dir = car.nudge_dir;
  float previous = after.nudge;
  for (int i = 0; i < 12000 && after.nudge != 0; ++i) {
    lane_change_offset(after, j.g, 0, 10.0f / 120, 1.0f / 120);
    EXPECT_GE(after.nudge, previous - 1e-6f);
    previous = after.nudge;
  }
  EXPECT_EQ(after.nudge, 0.0f);
  EXPECT_EQ(after.nudge_rate, 0.0f);
  // A car whose clearance found a conflict keeps its nudge.
  TrafficCar blocked = car_on({j.shifted}, 1);
  blocked.nudge = 2;
  blocked.nudge_rate = 0.1f;
  blocked.lane_conflict = 1;
  lane_change_offset(blocked, j.g, 0, 1, 1.0f / 120);
  EXPECT_EQ(blocked.nudge, 2.0f);
  EXPECT_EQ(blocked.nudge_rate, 0.0f);
}

}  // namespace
}  // namespace brenvik::game::traffic
