/*
 * Checks the arithmetic that governs a fleeing car's speed, its view of nearby cars and its
 * reaction to contacts, mostly against hand-worked values. The speed rules are called as plain
 * functions, while the neighbour iterator and the contact handler take a list of cars and the
 * index of the acting one. Each contact test puts a plan inside a car's route order, calls the
 * handler and reads the changed plan back through fleeing_plan. Speeds appear both in m/s and in
 * route units; one unit is route_speed_unit, about 0.0612 m/s.
 */
#include "brenvik/game/traffic/brenviks/flee_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brenvik::game::traffic {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// A kinematic car at `p` facing +z.
TrafficCar car_at(Vec3 p, float v = 0) {
  TrafficCar car;
  LanePoint lane;
  lane.pose.position = p;
  car.motion = std::move(lane);
  car.v = v;
  return car;
}

// The plan sits inside the route order, which is where fleeing_plan finds it; a car from car_at
// alone has no such order and yields no plan.
TrafficCar fleeing_car_at(Vec3 p, std::uint8_t mode, std::uint32_t level = 0) {
  TrafficCar car = car_at(p);
  RoutePlan plan;
  plan.mode = mode;
  plan.level = level;
  car.order = order::Route{{{0, 0, 0}, {0, 0, 100}}, PlanGuide(plan)};
  return car;
}

TEST(FleeEdge, OnlyASingleZeroTurnsItOff) {
  // One test case: the variable is process-wide.
  const char* saved = std::getenv("BRENVIK_FLEE_EDGE");
  // Copied into a string because setenv and unsetenv may invalidate the pointer that getenv
  // returned.
  const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  unsetenv("BRENVIK_FLEE_EDGE");
  EXPECT_TRUE(flee_edge_enabled()) << "unset";
  const std::vector<std::pair<const char*, bool>> cases{{"", true}, {"0", false}, {"00", true}, {" 0", true}, {"1", true}};
  for (const auto& [value, on] : cases) {
    setenv("BRENVIK_FLEE_EDGE", value, 1);
    EXPECT_EQ(flee_edge_enabled(), on) << '"' << value << '"';
  }
  // Puts the process back as it was, so that tests run later see the caller's setting.
  if (keep) setenv("BRENVIK_FLEE_EDGE", keep->c_str(), 1);
  else unsetenv("BRENVIK_FLEE_EDGE");
}

TEST(FleeSpeedRules, HeadingRuleMeetsAtTheBend) {
  // The tested values below the bend lie on 300 + 200 o, which gives 100 at -1 and 440 at 0.7.
  // From there the rule climbs 600 more by 1.0, so a mismatch between the two pieces would show as
  // a jump at 0.7.
  EXPECT_FLOAT_EQ(heading_rule(0.7f), 440.0f);
  EXPECT_NEAR(heading_rule(0.69999f), 440.0f, 0.01f);
  EXPECT_FLOAT_EQ(heading_rule(1.0f), 1040.0f);
  EXPECT_FLOAT_EQ(heading_rule(-1.0f), 100.0f);
  // These values fit 200 g below zero and 500 g above it, held between -200 and 500.
  EXPECT_FLOAT_EQ(closeness_term(-3.0f), -200.0f);
  EXPECT_FLOAT_EQ(closeness_term(-0.5f), -100.0f);
  EXPECT_FLOAT_EQ(closeness_term(0.5f), 250.0f);
  EXPECT_FLOAT_EQ(closeness_term(4.0f), 500.0f);
}

TEST(FleeSpeedRules, ModeZeroFollowsTheChaserWithAndWithoutTheEdge) {
  struct Case {
    float c, distance;
    bool near_end;
    float o;
    bool edge;
    float units;
  };
  const std::vector<Case> cases{
      {0, inf, false, 1, true, 250},      // no chaser: the closeness term is -200, floor 250
      {0, inf, false, 1, false, 250},
      {600, 100, false, 1, true, 1100},   // g = 1 - (50 - 60) / 10 = 2: +500
      {600, 100, false, 1, false, 400},   // g = 1 - 40 / 10 = -3: -200
      {900, 100, true, 1, false, 1000},   // T 150: g = 6, capped at 1000
      {900, 20, false, 1, true, 1300},    // capped at 1300
      {900, 20, false, 0, true, 375},     // 1.25 x H(0) = 375
      {900, 20, false, 0, false, 300},    // H(0) = 300
  };
  // mode0_speed returns m/s, so the expected units are converted; mode1_speed and mode3_speed
  // below are compared in units directly.
  for (const Case& k : cases)
    EXPECT_NEAR(mode0_speed(k.c, k.distance, k.near_end, k.o, k.edge), k.units * route_speed_unit, 1e-4)
        << k.c << ' ' << k.distance << ' ' << k.edge;
}

TEST(FleeSpeedRules, ModesOneAndThree) {
  // Young plan, chaser touching: floor (225 + 200) + 300.
  EXPECT_FLOAT_EQ(mode1_speed(0, 0, 0, 0), 725.0f);
  // Old plan (20 s), chaser 15 m away: (200) x 0.5 + 300.
  EXPECT_FLOAT_EQ(mode1_speed(0, 15, 20, 0), 400.0f);
  EXPECT_FLOAT_EQ(mode1_speed(900, 40, 0, 0), 900.0f);
  EXPECT_FLOAT_EQ(mode1_speed(900, 40, 0, 9), 550.0f);
  EXPECT_FLOAT_EQ(mode1_speed(1200, 40, 0, 0), 1000.0f);
  EXPECT_FLOAT_EQ(mode3_speed(0, 200, false, 40), 350.0f);
  // At 65 m, g = 1 - (65 - 60) / 10 = 0.5, hence the +250. The age cap gives way when the third
  // argument is true, and it does not yet apply at age 30.
  EXPECT_FLOAT_EQ(mode3_speed(500, 65, false, 40), 600.0f);  // 500 + 250, capped at 600 once old
  EXPECT_FLOAT_EQ(mode3_speed(500, 65, true, 40), 750.0f);
  EXPECT_FLOAT_EQ(mode3_speed(500, 65, false, 30), 750.0f);
}

TEST(FleeSpeedRules, FollowSpeedAheadKeepsAGap) {
  const auto near = [](float z, float vz, float x = 0) {
    return NearCar{{x, 0, z}, {0, 0, vz}, {0, 0, 1}, 0.9f, 2.2f};
  };
  const float u5 = 5 / route_speed_unit;
  EXPECT_FLOAT_EQ(follow_speed_ahead({}, {}, 0, 1, 0.9f, 2.2f), 300.0f);
  std::vector<NearCar> one{near(20, 5)};
  // The bumper gap is 20 - 2.2 - 2.2 = 15.6 m, or 1560 cm. The excess over 1200 cm counts half,
  // giving about 81.7 + 180 = 261.7 units.
  EXPECT_NEAR(follow_speed_ahead(one, {}, 0, 1, 0.9f, 2.2f), u5 + (1560 - 1200) / 2.0f, 1e-3);
  // The nearest counts; one beside the line (2.4 m across) or behind does not.
  std::vector<NearCar> more{near(30, 0), near(12, 5), near(8, 0, 2.4f), near(-5, 0)};
  // Here the gap is 7.6 m; a shortfall counts in full, so 81.7 + 760 - 1200 is negative and
  // becomes 0.
  EXPECT_NEAR(follow_speed_ahead(more, {}, 0, 1, 0.9f, 2.2f), std::max(0.0f, u5 + 760 - 1200), 1e-3);
  std::vector<NearCar> beside{near(8, 0, 2.31f)};
  // If this standing car counted, its 3.6 m gap would give 0 instead of the open-road 300.
  EXPECT_FLOAT_EQ(follow_speed_ahead(beside, {}, 0, 1, 0.9f, 2.2f), 300.0f);
}

TEST(CarsNearNext, YieldsTheOtherCarsWithinSixtyMetresInOrder) {
  std::vector<TrafficCar> cars;
  cars.push_back(car_at({0, 0, 0}));
  cars.push_back(car_at({0, 0, 59.9f}, 4));
  cars.push_back(car_at({0, 0, 60}));
  cars.push_back(car_at({30, 40, 10}));  // 3-D distance 51
  TrafficModel model;
  model.min_x = -1;
  model.max_x = 0.8f;
  model.min_z = -2.5f;
  model.max_z = 2.0f;
  const std::vector<TrafficModel> models{model};
  NearCarIterator it{cars, models, 0, {0, 0, 0}};
  const auto first = cars_near_next(it);
  ASSERT_TRUE(first);
  EXPECT_FLOAT_EQ(first->position.z, 59.9f);
  EXPECT_FLOAT_EQ(first->velocity.z, 4.0f);
  // The width is halved, (0.8 + 1) / 2 = 0.9, but the length takes the longer reach from the
  // origin, 2.5 rather than the mean 2.25.
  EXPECT_FLOAT_EQ(first->half_width, 0.9f);
  EXPECT_FLOAT_EQ(first->half_length, 2.5f);
  const auto second = cars_near_next(it);
  ASSERT_TRUE(second);
  EXPECT_FLOAT_EQ(second->position.x, 30.0f);
  EXPECT_FALSE(cars_near_next(it));
}

TEST(UpdateFleePlan, ABlockingContactCapsTheSpeedAndAddsPressure) {
  std::vector<TrafficCar> cars;
  cars.push_back(fleeing_car_at({0, 0, 0}, 1));
  // Taken after the last push_back, since a growing vector may move its cars and leave the
  // reference dangling.
  RoutePlan& plan = *fleeing_plan(cars[0]);
  plan.pressure = 99.9f;
  update_flee_plan(cars, 0, {0, 0, 0.1f}, {0, 0, 0}, {0, 0, 2});
  EXPECT_TRUE(plan.hit_recent);
  EXPECT_EQ(plan.hit_point, (Vec3{0, 0, 2}));
  EXPECT_FLOAT_EQ(plan.speed_factor, 0.3f);
  // Blocking adds 21, and the sum may pass 100.
  EXPECT_NEAR(plan.pressure, 120.9f, 1e-4);
  EXPECT_FLOAT_EQ(plan.hit_cooldown, 0.0f);  // no impact above the threshold
  // The car itself standing still means below 0.1224 m/s; at 0.13 m/s it is not blocked.
  for (const auto& [speed, blocked] : std::vector<std::pair<float, bool>>{{0.122f, true}, {0.13f, false}}) {
    // A fresh car for each speed, because pressure and speed factor persist in the plan. The limit
    // of 0.1224 m/s is two route units.
    std::vector<TrafficCar> one;
    one.push_back(fleeing_car_at({0, 0, 0}, 1));
    update_flee_plan(one, 0, {0, 0, speed}, {0, 0, 0}, {0, 0, 2});
    EXPECT_EQ(fleeing_plan(one[0])->pressure, blocked ? 21.0f : 0.0f) << speed;
    EXPECT_EQ(fleeing_plan(one[0])->speed_factor, blocked ? 0.3f : 1.0f) << speed;
  }
}

TEST(UpdateFleePlan, ImpactsAddDamageByLevelAndStartTheCooldown) {
  struct Case {
    std::uint32_t level;
    float age;
    float closing;  // m/s
    float pressure;
  };
  const float u = 1 / route_speed_unit;
  // At 10 m/s the closing speed is 163.4 units, so the first threshold gives (163.4 - 150) / 5 =
  // 2.68. At 20 m/s the result would be 35.4 and is held to 30. Level 80 starts at 50 units
  // instead, and its damage is doubled at age 3 but not at age 1.
  const std::vector<Case> cases{
      {0, 0, 20, std::min((20 * u - 150) / 5, 30.0f)},
      {0, 0, 10, (10 * u - 150) / 5},
      {9, 0, 10, (10 * u - 150) / 5 / 1.15f},
      {37, 0, 10, std::min(2 * (10 * u - 150) / 5, 30.0f)},
      {80, 1, 5, (5 * u - 50) / 5},
      {80, 3, 5, 2 * (5 * u - 50) / 5},
      {0, 0, 9, 0},  // 147 units: below the threshold
  };
  for (const Case& k : cases) {
    std::vector<TrafficCar> cars;
    cars.push_back(fleeing_car_at({0, 0, 0}, 3, k.level));
    RoutePlan& plan = *fleeing_plan(cars[0]);
    plan.age = k.age;
    // A contact from the side: not blocking.
    update_flee_plan(cars, 0, {0, 0, k.closing}, {0, 0, 0}, {3, 0, 0});
    EXPECT_NEAR(plan.pressure, k.pressure, 1e-3) << k.level << ' ' << k.closing;
    EXPECT_FLOAT_EQ(plan.hit_cooldown, k.pressure > 0 ? 0.5f : 0.0f);
    EXPECT_EQ(plan.damaged, plan.pressure > 50);
    EXPECT_FLOAT_EQ(plan.speed_factor, 1.0f);
  }
}

TEST(UpdateFleePlan, CooldownModeAndStateOnlyMarkTheHit) {
  for (int variant = 0; variant < 4; ++variant) {
    std::vector<TrafficCar> cars;
    cars.push_back(fleeing_car_at({0, 0, 0}, variant == 1 ? 0 : variant == 2 ? 2 : 1));
    RoutePlan& plan = *fleeing_plan(cars[0]);
    if (variant == 0) plan.hit_cooldown = 0.2f;
    if (variant == 3) plan.state = 1;
    // The other car closes at 30 m/s on a standing car, with the contact ahead, so without the
    // cooldown, mode or state set above both the impact and the blocking rule would add pressure.
    update_flee_plan(cars, 0, {0, 0, 0}, {0, 0, 30}, {0, 0, 2});
    EXPECT_TRUE(plan.hit_recent) << variant;
    EXPECT_FLOAT_EQ(plan.pressure, 0.0f) << variant;
    EXPECT_FLOAT_EQ(plan.speed_factor, 1.0f) << variant;
  }
  // An ordinary car is left alone.
  std::vector<TrafficCar> cars;
  cars.push_back(car_at({0, 0, 0}));
  update_flee_plan(cars, 0, {}, {0, 0, 30}, {0, 0, 2});
  EXPECT_FALSE(fleeing_plan(cars[0]));
}

}  // namespace
}  // namespace brenvik::game::traffic
