/*
 * Checks that new cars are kept out of the way of a fleeing car, one whose route order is guided
 * by a plan. Two separate tests of a place are covered, the plan's clear zones and the corridor
 * along the route ahead, both measured from the car's pose and order. The last test runs a whole
 * spawn attempt, which must be blocked by such a car and succeed without it.
 */
#include "brenvik/game/traffic/spawn/flee_clearance.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/traffic/spawn/spawn_step.hpp"
#include "spawn_fixtures.hpp"

namespace brenvik::game::traffic {
namespace {

// A fleeing car at the origin facing +z, on a route north along x = 0.
TrafficCar fleeing_car(RoutePlan plan, std::vector<Vec3> points = {{0, 0, 0}, {0, 0, 100}, {0, 0, 300}}) {
  TrafficCar car;
  car.route = {0};
  KinematicPose pose;
  car.motion = LanePoint{pose};
  car.order = order::Route{std::move(points), PlanGuide(std::move(plan))};
  return car;
}

TEST(InFleeClearance, ZonesAheadOrLessThanHalfARadiusBehindBlock) {
  struct Case {
    const char* name;
    float zone_z;
    float x, z;
    bool blocked;
  };
  // The zones have a radius of 10 m, so one stops counting once its centre is more than 5 m behind
  // the car. The two rows behind ask about the centre itself, so only that rule decides them.
  const std::vector<Case> cases = {
      {"inside, ahead", 30, 3, 30, true},
      {"outside, ahead", 30, 11, 30, false},
      {"0.4 radius behind", -4, 0, -4, true},
      {"0.6 radius behind", -6, 0, -6, false},
  };
  for (const auto& c : cases) {
    RoutePlan plan;
    plan.clear_zones = {{0, 0, c.zone_z, 10}};
    const std::vector<TrafficCar> cars = [&] {
      std::vector<TrafficCar> v;
      // Pushed in by move, as a braced list would copy the car.
      v.push_back(fleeing_car(plan));
      return v;
    }();
    EXPECT_EQ(in_flee_clearance(cars, c.x, c.z), c.blocked) << c.name;
  }
  // A car on an ordinary route has no zones that count.
  std::vector<TrafficCar> plain;
  plain.push_back(fleeing_car({}));
  plain[0].order = order::Route{{{0, 0, 0}, {0, 0, 10}}, SpeedProfile{}};
  EXPECT_FALSE(in_flee_clearance(plain, 0, 0));
}

TEST(NearFleeRouteAhead, TheCorridorOfTheNext200MetresOnly) {
  std::vector<TrafficCar> cars;
  // Pieces of 100 m each, so the 200 m ahead end exactly where the third piece begins.
  cars.push_back(fleeing_car({}, {{0, 0, 0}, {0, 0, 100}, {0, 0, 200}, {0, 0, 300}, {0, 0, 400}}));
  EXPECT_TRUE(near_flee_route_ahead(cars, 3, 50));
  EXPECT_TRUE(near_flee_route_ahead(cars, -4, 180));
  EXPECT_FALSE(near_flee_route_ahead(cars, 8, 50));    // beyond 5 m of the line without edges
  EXPECT_FALSE(near_flee_route_ahead(cars, 0, -10));   // behind the car
  EXPECT_FALSE(near_flee_route_ahead(cars, 0, 250));   // on the third piece, past the 200 m ahead
  std::vector<TrafficCar> one_point;
  one_point.push_back(fleeing_car({}, {{0, 0, 0}}));
  // A single point makes no piece of route, so even the place on the point itself is free.
  EXPECT_FALSE(near_flee_route_ahead(one_point, 0, 0));
}

TEST(TrySpawnAt, RefusesPlacesInAFleeingCarsWay) {
  TrafficState s = test::state_on(test::straight_street());
  add_traffic_model(s, test::car_model("saloon"));
  TrafficStepInput in;
  in.focus_position = {100, 0, -100};
  set_focus_points(s, in);
  const SegmentId lane = s.road_graph->lane_by_link.at(0);
  // A fleeing car at x 0 heading east along the street.
  TrafficCar car = fleeing_car({}, {{0, 0, 1.5f}, {200, 0, 1.5f}});
  KinematicPose pose;
  // A quarter turn about y as a quaternion, hence the sine and cosine of half the angle, 45
  // degrees.
  pose.rotation = {0, std::sin(0.7853982f), 0, std::cos(0.7853982f)};  // facing +x
  pose.position = {0, 0, 1.5f};
  car.motion = LanePoint{pose};
  car.model = 0;
  s.cars.push_back(std::move(car));
  SpawnBudget budget{5, 0, {}, 20};
  const std::vector<std::uint64_t> models = {0};
  // The place is about 120 m ahead of the car and beside its route, well inside the 200 m.
  EXPECT_EQ(try_spawn_at(s, models, *s.road_graph, lane, 120, {}, budget, in).kind, SpawnOutcome::Kind::blocked);
  s.cars.clear();
  // Everything but the fleeing car is unchanged, so the car alone caused the refusal, and the
  // blocked attempt left enough of the budget for this one.
  EXPECT_EQ(try_spawn_at(s, models, *s.road_graph, lane, 120, {}, budget, in).kind, SpawnOutcome::Kind::spawned);
}

}  // namespace
}  // namespace brenvik::game::traffic
