#include "brenvik/game/traffic/swerve/swerve.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::world::between;

// Lanes going north along x = 0, 10, 20, ... (one per car, so that cars stand side by side at
// will); cars of half-width 1 m and half-length 2 m.
struct Scene {
  std::shared_ptr<RoadGraph> g;
  TrafficState s;
  Scene() : g(graph()), s(new_traffic_state({}, g, std::nullopt, 600, 24301)) {
    TrafficModel m;
    m.name = "saloon";
    m.min_x = -1, m.max_x = 1, m.min_z = -2, m.max_z = 2;
    m.max_accel = 2, m.cruise_speed = 12, m.top_speed = 50;
    add_traffic_model(s, m);
  }
  static std::shared_ptr<RoadGraph> graph() {
    testkit::world::RoadNetworkBuilder b;
    for (int i = 0; i < 6; ++i) b.link(between(b.node(1000.0 * i, 0), b.node(1000.0 * i, 20000)));
    return std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
  }
  std::size_t add(std::uint32_t lane, float along, float v, float lateral = 0, std::uint32_t id = 0) {
    const CarId car_id{id != 0 ? id : static_cast<std::uint32_t>(s.cars.size() + 1)};
    TrafficCar car = new_traffic_car(s, car_id, 0, 0, mode_ambient, order::None{}, {g->lane_by_link.at(lane)}, along);
    car.v = v;
    car.lateral = lateral;
    move_car_on_lane(car, *g, car_axles(s.models[0]), 0, 0, 1, false);
    s.cars.push_back(std::move(car));
    return s.cars.size() - 1;
  }
};

// The player's car going south at `speed` along x = `x`, its origin at (x, 0, z).
VehicleState player_car(float x, float z, float speed) {
  VehicleState body;
  body.orientation = {0, 1, 0, 0};  // a half turn about +y: facing -z
  body.position = {x, 0, z};
  body.velocity = {0, 0, -speed};
  body.params.shape.bounds_min = {-1, 0, -2};
  body.params.shape.bounds_max = {1, 1.4f, 2};
  return body;
}

TEST(ReactionNumber, IsTheIdHashScaledToAByte) {
  for (std::uint32_t id : {1u, 2u, 77u, 4096u, 0xFFFFFFFFu}) {
    std::uint32_t x = id ^ 0x5BD1E995u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    const double h = static_cast<double>((x >> 8) ^ (x >> 24)) / 16777216.0;
    EXPECT_EQ(reaction_number(CarId{id}), std::min(static_cast<int>(std::floor(256 * h)), 255)) << id;
  }
}

TEST(SideClearance, MeasuresWallsCarsAndSideObstacles) {
  Scene sc;
  const std::size_t car = sc.add(0, 50, 0);
  TrafficStepInput input;
  EXPECT_FLOAT_EQ(side_clearance(sc.s, car, 1, input), 1.5f);  // nothing beside it
  // A wall 2 m to the plus side (+x) of a car of half-width 1 m leaves 0.7 m.
  const auto wall = testkit::sim::wall(2);
  input.world = &wall;
  EXPECT_NEAR(side_clearance(sc.s, car, 1, input), 0.7f, 1e-4f);
  EXPECT_FLOAT_EQ(side_clearance(sc.s, car, -1, input), 1.5f);
  // A kind-4 obstacle 2.6 m to the minus side: 2.6 - 0.5 - 1 - 0.3; a vehicle (kind 0) there is not counted.
  const std::vector<Obstacle> obstacles{{{-2.6f, 0, 50}, {}, 1, 0.5f, 4}, {{-2.0f, 0, 50}, {}, 1, 0.5f, 0}};
  input.obstacles = obstacles;
  EXPECT_NEAR(side_clearance(sc.s, car, -1, input), 0.8f, 1e-4f);
  // A car on the lane 10 m east, well beside: 10 - 1 - 1 - 0.3, more than the cap.
  sc.add(1, 50, 0);
  input.world = nullptr;
  EXPECT_FLOAT_EQ(side_clearance(sc.s, car, 1, input), 1.5f);
  // The same car moved 7.9 m towards it, 2.1 m away: 2.1 - 1 - 1 - 0.3 (negative: no room).
  sc.s.cars[1].lateral = -7.9f;
  move_car_on_lane(sc.s.cars[1], *sc.g, car_axles(sc.s.models[0]), 0, 0, 1, false);
  EXPECT_NEAR(side_clearance(sc.s, car, 1, input), 2.1f - 2.3f, 1e-4f);
}

TEST(SwerveOffset, ChoosesTheSideAwayFromTheThreatsLine) {
  struct Case {
    const char* name;
    float threat_x;
    bool left_hand;
    float wall_x;         // a wall on the plus side; 0: none
    bool minus_obstacle;  // a kind-4 obstacle 2.2 m to the minus side
    float expected;
  };
  const std::vector<Case> cases = {
      {"line through the car: plus side first", 0, false, 0, false, 1.5f},
      {"line through the car, left-hand drive: minus side first", 0, true, 0, false, -1.5f},
      {"line through the car, plus side 0.7 m free: taken", 0, false, 2, false, 0.7f},
      {"line through the car, plus side 0.3 m free: minus side", 0, false, 1.6f, false, -1.5f},
      {"both sides too tight: no sideways move", 0, false, 1.6f, true, 0},
      {"line 1 m to the plus side: only the minus side", 1, false, 0, false, -1.5f},
      {"line 1 m to the plus side, minus side tight: no move", 1, false, 0, true, 0},
      {"line 1 m to the minus side: the plus side", -1, false, 2, false, 0.7f},
  };
  for (const auto& c : cases) {
    Scene sc;
    const std::size_t car = sc.add(0, 50, 10);
    TrafficStepInput input;
    input.left_hand_drive = c.left_hand ? 1 : 0;
    const auto world = testkit::sim::wall(c.wall_x);
    if (c.wall_x != 0) input.world = &world;
    std::vector<Obstacle> obstacles;
    if (c.minus_obstacle) obstacles.push_back({{-2.2f, 0, 50}, {}, 2, 0.5f, 4});  // 0.4 m free
    input.obstacles = obstacles;
    const SwerveThreat threat = swerve_threat(player_car(c.threat_x, 70, 25));
    EXPECT_NEAR(swerve_offset(sc.s, car, threat, input), c.expected, 1e-4f) << c.name;
  }
}

TEST(SwerveTrigger, AFastHeadOnPlayerCarMakesACarSwerveAndReportIt) {
  Scene sc;
  const std::size_t car = sc.add(0, 50, 10);
  const std::uint8_t r = reaction_number(sc.s.cars[car].id);
  TrafficStepInput input;
  VehicleState body = player_car(0, 59, swerve_trigger_speed);
  input.player_car = &body;
  swerve_trigger(sc.s, input);
  EXPECT_TRUE(sc.s.events.empty());  // exactly 18.36 m/s triggers nothing
  body.velocity.z = -25;
  swerve_trigger(sc.s, input);
  ASSERT_EQ(sc.s.events.size(), 2u);
  EXPECT_EQ(sc.s.events[0].kind(), 10u);
  EXPECT_EQ(sc.s.events[1].kind(), 11u);
  EXPECT_EQ(sc.s.events[1].id, sc.s.cars[car].id.value);
  ASSERT_EQ(sc.s.swerving.size(), 1u);
  const SwerveRecord& rec = sc.s.swerving[0];
  EXPECT_FLOAT_EQ(rec.target, 1.5f);
  EXPECT_FLOAT_EQ(rec.hold, 0.6f);
  EXPECT_FLOAT_EQ(rec.delay, 0.5f - static_cast<float>(r) / 512);
  // Still coming: the hold is renewed rather than a second record made.
  sc.s.swerving[0].hold = 0.1f;
  swerve_trigger(sc.s, input);
  EXPECT_EQ(sc.s.swerving.size(), 1u);
  EXPECT_FLOAT_EQ(sc.s.swerving[0].hold, 0.6f);
  EXPECT_EQ(sc.s.events.size(), 2u);
}

TEST(SwerveTrigger, TheReactionNumberSetsTheRangeAndTheDelay) {
  // Ids whose reaction number is 0 (30 m, 0.5 s) and 255 (10.08 m, 0.002 s).
  std::uint32_t calm = 0, quick = 0;
  for (std::uint32_t id = 1; (calm == 0 || quick == 0) && id < 1000000; ++id) {
    if (calm == 0 && reaction_number(CarId{id}) == 0) calm = id;
    if (quick == 0 && reaction_number(CarId{id}) == 255) quick = id;
  }
  ASSERT_NE(calm, 0u);
  ASSERT_NE(quick, 0u);
  struct Case {
    std::uint32_t id;
    float distance;
    bool swerves;
    float delay;
  };
  const std::vector<Case> cases = {{calm, 29.9f, true, 0.5f},
                                   {calm, 30.1f, false, 0},
                                   {quick, 10.0f, true, 0.5f - 255.0f / 512},
                                   {quick, 10.2f, false, 0}};
  for (const Case c : cases) {
    Scene sc;
    sc.add(0, 50, 10, 0, c.id);
    TrafficStepInput input;
    VehicleState body = player_car(0, 50 + c.distance, 25);
    input.player_car = &body;
    swerve_trigger(sc.s, input);
    ASSERT_EQ(sc.s.swerving.size(), c.swerves ? 1u : 0u) << c.id << " at " << c.distance;
    if (c.swerves) {
      EXPECT_FLOAT_EQ(sc.s.swerving[0].delay, c.delay) << c.id;
    }
  }
}

TEST(SwerveTrigger, IgnoresSlowCarsThreatsBesideOrBehindAndAFullList) {
  Scene sc;
  sc.add(0, 50, 5);   // too slow
  sc.add(1, 50, 10);  // the threat passes 10 m to its side
  TrafficStepInput input;
  VehicleState body = player_car(0, 59, 25);
  input.player_car = &body;
  swerve_trigger(sc.s, input);
  EXPECT_TRUE(sc.s.events.empty());
  // Four records already: a fifth threatened car reports kind 10 but does not swerve.
  for (std::uint32_t k = 0; k < 4; ++k) sc.s.swerving.push_back({CarId{100 + k}, 0, 0.6f, 0, 0});
  sc.s.cars[0].v = 10;
  swerve_trigger(sc.s, input);
  ASSERT_EQ(sc.s.events.size(), 1u);
  EXPECT_EQ(sc.s.events[0].kind(), 10u);
  EXPECT_EQ(sc.s.swerving.size(), 4u);
}

TEST(SwerveUpkeep, DropsGoneAndPhysicalCarsAndRunsTheHoldDown) {
  Scene sc;
  sc.add(0, 50, 10);
  sc.add(1, 50, 10);
  sc.s.cars[1].motion = Body{std::make_unique<VehicleState>()};
  sc.s.swerving = {{sc.s.cars[0].id, 1, 0.6f, 0, 0.3f}, {sc.s.cars[1].id, 1, 0.6f, 0, 0.3f},
                   {CarId{77}, 1, 0.6f, 0, 0.3f}};
  swerve_upkeep(sc.s);
  ASSERT_EQ(sc.s.swerving.size(), 1u);
  EXPECT_EQ(sc.s.swerving[0].car, sc.s.cars[0].id);
  EXPECT_FLOAT_EQ(sc.s.swerving[0].age, 1.0f / 120);
  EXPECT_FLOAT_EQ(sc.s.swerving[0].hold, 0.6f - 1.0f / 120);
  sc.s.swerving[0].age = 5.0f;
  swerve_upkeep(sc.s);
  EXPECT_EQ(sc.s.swerving[0].hold, 0.0f);

  std::vector<float> commands{1.0f, 1.0f};
  swerve_braking(sc.s, commands);
  EXPECT_EQ(commands[0], 1.0f);  // no hold left
  sc.s.swerving[0].hold = 0.3f;
  swerve_braking(sc.s, commands);
  EXPECT_EQ(commands[0], -6.0f);
  EXPECT_EQ(commands[1], 1.0f);
}

}  // namespace
}  // namespace brenvik::game::traffic
