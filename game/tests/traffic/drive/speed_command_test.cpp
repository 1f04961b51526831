#include "brenvik/game/traffic/drive/speed_command.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::world::between;

// A lane 200 m east, then a junction connector onto a lane going on east.
struct Road {
  std::shared_ptr<RoadGraph> g;
  SegmentId first = 0, connector = 0, second = 0;
};
Road road() {
  testkit::world::RoadNetworkBuilder b;
  const auto a = b.node(0, 0), j = b.node(20000, 0), c = b.node(40000, 0);
  b.link(between(a, j));
  b.link(between(j, c));
  Road r;
  r.g = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
  r.first = r.g->lane_by_link.at(0);
  r.second = r.g->lane_by_link.at(1);
  r.connector = r.g->segments[r.first].next.at(0);
  for (auto& segment : r.g->segments) segment.speed_limit = 0;
  return r;
}

TrafficModel car_model() {
  TrafficModel m;
  m.name = "saloon";
  m.min_z = -2.25f;
  m.max_z = 2.25f;
  m.min_x = -0.9f;
  m.max_x = 0.9f;
  m.cruise_speed = 12;
  m.max_accel = 2;
  m.top_speed = 50;
  return m;
}

struct Scene {
  Road r = road();
  TrafficState s;
  std::vector<SegmentCar> by_segment;
  Scene() : s(new_traffic_state({}, r.g, std::nullopt, 600, 24301)) { add_traffic_model(s, car_model()); }
  std::size_t add(std::vector<SegmentId> route, float s_along, float v) {
    TrafficCar car = new_traffic_car(s, CarId{static_cast<std::uint32_t>(s.cars.size() + 1)}, 0, 0, 0, order::None{},
                                     std::move(route), s_along);
    car.v = v;
    car.decision_distance = 4;  // s0 = 2 m
    car.speed_factor = 1;
    car.limit_factor = 1;
    move_car_on_lane(car, *r.g, car_axles(s.models[0]), 0, 0, 1, false);
    s.cars.push_back(std::move(car));
    return s.cars.size() - 1;
  }
  SpeedCommand command(std::size_t i) {
    build_cars_by_segment(s.cars, by_segment);
    return acceleration_command(s, i, by_segment);
  }
};

TEST(AccelerationCommand, OnAFreeRoadIsTheFreeAccelerationTowardsTheCruiseSpeed) {
  Scene scene;
  const auto i = scene.add({scene.r.first, scene.r.connector, scene.r.second}, 10, 6);
  const SpeedCommand c = scene.command(i);
  EXPECT_FALSE(c.settled);
  EXPECT_FLOAT_EQ(c.target, 12);
  EXPECT_FLOAT_EQ(c.horizon, std::fmin(36.0f / 5 + 20 + 12, 90));
  EXPECT_FLOAT_EQ(c.command, 2 * (1 - std::pow(0.5f, 4)));
  EXPECT_FALSE(c.leader);
}

TEST(AccelerationCommand, LooksAtMost250MetresAheadWithALimitAnd90Without) {
  struct Case {
    float limit, v, horizon;
  };
  const std::vector<Case> cases = {
      {0, 0, 20}, {0, 10, 60}, {0, 15, 90}, {0, 60, 90}, {13.9f, 10, 60}, {13.9f, 30, 250},
      {13.9f, 60, 250},
  };
  for (const auto& c : cases) {
    Scene scene;
    for (auto& segment : scene.r.g->segments) segment.speed_limit = c.limit;
    const auto i = scene.add({scene.r.first}, 10, c.v);
    EXPECT_FLOAT_EQ(scene.command(i).horizon, c.horizon) << c.limit << " " << c.v;
  }
}

// A car 4 m before a bend of `angle` radians on a lane without a limit, looking with the curve
// check at 8, 16, 24 and 32 m: a bend over 0.05 rad lowers the target to sqrt(3 x / bend + 2 x)
// at x = 8 m, a gentler one leaves the cruise speed.
TEST(AccelerationCommand, TheCurveCheckLowersTheTargetForBendsOverAWentiethOfARadian) {
  struct Case {
    float angle;
    bool lowered;
  };
  const std::vector<Case> cases = {
      {0, false}, {0.02f, false}, {0.045f, false}, {0.049f, false}, {0.052f, true}, {0.06f, true}, {-0.06f, true}, {0.3f, true}};
  for (const auto& c : cases) {
    Scene scene;
    scene.s.curve_check = 1;
    scene.s.models[0].cruise_speed = 30;
    RoadSegment& lane = scene.r.g->segments[scene.r.first];
    lane.points = {{0, 0, 0}, {6, 0, 0}, {6 + 100 * std::cos(c.angle), 0, 100 * std::sin(c.angle)}};
    lane.lengths = {0, 6, 106};
    lane.length = 106;
    lane.nearly_straight = false;  // the bend is made by hand
    pack_polylines(*scene.r.g);
    const auto i = scene.add({scene.r.first}, 2, 5);
    const float target = scene.command(i).target;
    if (c.lowered) {
      const float want = std::sqrt(3 * 8 / std::fabs(c.angle) + 2 * 8);
      EXPECT_NEAR(target, want, 1e-3f * want) << c.angle;
    } else {
      EXPECT_EQ(target, 30) << c.angle;
    }
  }
}

TEST(StopBraking, BrakesForAStopLineAndNeverRaisesTheCommand) {
  // 10 m/s towards a line 30 m ahead: s* = 1 + 8 + 100 / (2 sqrt 6).
  const float s_star = 1 + 8 + 100 / (2 * std::sqrt(6.0f));
  const float expected = 2 * (1 - std::pow(10.0f / 12, 4)) - 2 * std::pow(s_star / 30, 2);
  EXPECT_NEAR(stop_braking(1, 30, 10, 12, 2), expected, 1e-4f);
  EXPECT_EQ(stop_braking(-20, 30, 10, 12, 2), -20.0f);  // only ever lowers
  EXPECT_EQ(stop_braking(1, 0, 10, 12, 2), -9.0f);      // at the line: the floor
  EXPECT_EQ(stop_braking(1, -3, 0, 0, 2), -9.0f);       // past it, gap floored at 0.05 m
  // Far from the line a slow car keeps its free acceleration.
  EXPECT_NEAR(stop_braking(5, 500, 1, 12, 2), 2 * (1 - std::pow(1.0f / 12, 4)) - 2 * std::pow(1.8f / 500, 2), 1e-5f);
}

TEST(AccelerationCommand, FollowsACarAheadWithTheDriverModel) {
  struct Case {
    const char* name;
    float leader_s, leader_v;
    bool blocking;
  };
  const std::vector<Case> cases = {
      {"behind a stopped car", 40, 0, true},
      {"behind a slower car", 50, 5, false},
      {"touching a stopped car", 10 + 4.5f + 0.01f, 0, true},
  };
  for (const auto& c : cases) {
    Scene scene;
    const auto own = scene.add({scene.r.first, scene.r.connector, scene.r.second}, 10, 10);
    scene.add({scene.r.first, scene.r.connector, scene.r.second}, c.leader_s, c.leader_v);
    const SpeedCommand cmd = scene.command(own);
    ASSERT_TRUE(cmd.leader) << c.name;
    const float gap = c.leader_s - 10 - 4.5f;
    EXPECT_NEAR(cmd.leader->gap, gap, 1e-4f) << c.name;
    EXPECT_EQ(cmd.leader->blocking, c.blocking) << c.name;
    const float free = 2 * (1 - std::pow(10.0f / 12, 4));
    const float s_star = 10 * (10 - c.leader_v) / (2 * std::sqrt(6.0f)) + 12 + 2;
    const float expected = std::fmax(free - 2 * std::pow(s_star / std::fmax(gap, 0.05f), 2), -9);
    EXPECT_NEAR(cmd.command, expected, 1e-3f) << c.name;
    EXPECT_LT(cmd.command, free) << c.name;  // the car ahead holds it back
  }
  // The gap of 0.01 m gives the floor.
  Scene scene;
  const auto own = scene.add({scene.r.first}, 10, 10);
  scene.add({scene.r.first}, 14.51f, 0);
  EXPECT_EQ(scene.command(own).command, -9.0f);
}

TEST(AccelerationCommand, LooksForTheLeaderOnTheRouteAheadOnly) {
  Scene scene;
  const auto own = scene.add({scene.r.first, scene.r.connector, scene.r.second}, 150, 10);
  scene.add({scene.r.first}, 100, 0);                      // behind: ignored
  const auto ahead = scene.add({scene.r.second}, 20, 3);  // on the next lane, within the horizon
  const SpeedCommand c = scene.command(own);
  ASSERT_TRUE(c.leader);
  EXPECT_EQ(c.leader->car, ahead);
  const float first_length = scene.r.g->segments[scene.r.first].length;
  const float connector_length = scene.r.g->segments[scene.r.connector].length;
  EXPECT_NEAR(c.leader->gap, first_length - 150 + connector_length + 20 - 4.5f, 1e-3f);
  EXPECT_NEAR(c.leader->speed_along, 3, 1e-4f);
}

TEST(AccelerationCommand, SettlesHeldHaltedPausingCarsAndCapsConnectors) {
  Scene scene;
  const auto i = scene.add({scene.r.first, scene.r.connector, scene.r.second}, 10, 5);
  scene.s.cars[i].order = order::Halt{};
  EXPECT_EQ(scene.command(i).command, -9.0f);
  EXPECT_TRUE(scene.command(i).settled);
  scene.s.cars[i].order = order::None{};
  scene.s.cars[i].hit_pause = 1.0f;
  EXPECT_EQ(scene.command(i).command, -6.0f);
  scene.s.cars[i].hit_pause.reset();
  scene.s.cars[i].reserved = 1;
  EXPECT_EQ(scene.command(i).command, 0.0f);
  scene.s.cars[i].reserved = 0;
  // On a connector of straightness 0 the target is 4 m/s; a limit of 3 m/s is raised to 4.
  Scene on_connector;
  on_connector.r.g->segments[on_connector.r.connector].straightness = 0;
  const auto j = on_connector.add({on_connector.r.connector, on_connector.r.second}, 0.1f, 5);
  EXPECT_FLOAT_EQ(on_connector.command(j).target, 4);
  on_connector.r.g->segments[on_connector.r.connector].straightness = 1;
  on_connector.r.g->segments[on_connector.r.connector].speed_limit = 3;
  on_connector.s.models[0].top_speed = 3.2f;  // keeps the limited speed at 3
  EXPECT_FLOAT_EQ(on_connector.command(j).target, 4);
}

// A car with several reasons to settle takes the first one's command: reserved or held, then
// halted, then pausing after a hit, then on a track; one without any is not settled.
TEST(AccelerationCommand, SettlesByTheFirstOfItsReasons) {
  struct Case {
    bool reserved, held, halted, pausing, tracked;
    bool settled;
    float command;
  };
  const Case cases[] = {
      {true, false, true, true, true, true, 0.0f},    {false, true, true, true, false, true, 0.0f},
      {false, false, true, true, true, true, -9.0f},  {false, false, false, true, true, true, -6.0f},
      {false, false, false, false, true, true, 0.0f}, {false, false, true, false, false, true, -9.0f},
      {false, false, false, false, false, false, 0.0f},
  };
  for (const Case& c : cases) {
    Scene scene;
    const auto i = scene.add({scene.r.first, scene.r.connector, scene.r.second}, 10, 5);
    TrafficCar& car = scene.s.cars[i];
    car.reserved = c.reserved ? 1 : 0;
    car.held = c.held ? 1 : 0;
    if (c.halted) car.order = order::Halt{};
    if (c.pausing) car.hit_pause = 1.0f;
    if (c.tracked) car.track = std::make_unique<ManoeuvreTrack>();
    const SpeedCommand got = scene.command(i);
    EXPECT_EQ(got.settled, c.settled) << c.reserved << c.held << c.halted << c.pausing << c.tracked;
    if (c.settled) {
      EXPECT_EQ(got.command, c.command) << c.reserved << c.held << c.halted << c.pausing << c.tracked;
    } else {
      EXPECT_GT(got.command, 0.0f);  // the free road's acceleration from 5 m/s
    }
  }
}

}  // namespace
}  // namespace brenvik::game::traffic

namespace brenvik::game::traffic {
namespace {

TEST(RoutePointCursor, GivesThePolylinePointsOfTheRouteAsXGrows) {
  testkit::world::RoadNetworkBuilder b;
  const auto a = b.node(0, 0), j = b.node(10000, 3000), c = b.node(20000, -2000);
  b.link(testkit::world::between(a, j).with_points({{0, 0, 0, 1000, 0, 0}, {3000, 0, 800, 1000, 0, 0}, {6000, 0, 2500, 1000, 0, 0}, {10000, 0, 3000, 1000, 0, 0}}));
  b.link(testkit::world::between(j, c).with_points({{10000, 0, 3000, 1000, 0, 0}, {14000, 0, 1000, 1000, 0, 0}, {20000, 0, -2000, 1000, 0, 0}}));
  const RoadGraph g = build_road_graph(testkit::world::read_network(b.spec()));
  const SegmentId first = g.lane_by_link.at(0), second = g.lane_by_link.at(1);
  TrafficCar car;
  car.route = {first, g.segments[first].next.at(0), second};
  car.s = 3.3f;
  ASSERT_GE(g.segments[first].points.size(), 4u);  // pieces to walk over
  RoutePointCursor cursor(g, car), directions(g, car);
  int checked = 0;
  for (float x = 0; x < 260; x += 0.7f) {
    const SegmentPlace got = cursor.at(x);
    const Vec3 direction = directions.direction_at(x);  // walked on its own, the very same
    ASSERT_EQ(direction.x, got.direction.x) << x;
    ASSERT_EQ(direction.y, got.direction.y) << x;
    ASSERT_EQ(direction.z, got.direction.z) << x;
    const SegmentPlace want = car_route_point(car, g, x);
    // The two sum the lengths passed in a different order: equal to rounding.
    ASSERT_LT(length(got.point - want.point), 1e-3f) << x;
    ASSERT_GT(dot(got.direction, want.direction), 0.99999f) << x;
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

// The route lookups read the graph's packed polylines: on a city of curves, double lanes and
// cycle paths, for routes from every lane and cars before, along and past them, they give bit
// for bit what the same graph without its packed arrays gives from the segments' vectors.
TEST(RoutePointCursor, PackedPolylinesGiveTheAnswersOfTheSegmentsVectors) {
  testkit::world::StreetGridOptions city = testkit::world::generated_city_streets();
  city.columns = city.rows = 5;
  city.double_lane_every = 2;
  const RoadGraph packed = build_road_graph(testkit::world::read_network(testkit::world::street_grid(city)));
  RoadGraph bare = packed;
  bare.packed_lengths.clear();
  bare.packed_points.clear();
  bare.packed_tangents.clear();
  const auto same = [](const Vec3& a, const Vec3& b) {
    return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
           std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
           std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
  };
  int compared = 0;
  for (SegmentId lane = 0; lane < packed.segments.size(); ++lane) {
    if (std::holds_alternative<Connector>(packed.segments[lane].kind)) continue;
    TrafficCar car;
    car.route = {lane};
    while (car.route.size() < 6 && !packed.segments[car.route.back()].next.empty()) {
      const auto& next = packed.segments[car.route.back()].next;
      car.route.push_back(next[(lane + car.route.size()) % next.size()]);
    }
    for (const float s : {-4.0f, 0.0f, 0.3f * packed.segments[lane].length, packed.segments[lane].length, 1e3f}) {
      car.s = s;
      RoutePointCursor a(packed, car), b(bare, car), a_dir(packed, car), b_dir(bare, car);
      for (float x = -1; x < 420; x += 1.3f) {
        const SegmentPlace pa = a.at(x), pb = b.at(x);
        ASSERT_TRUE(same(pa.point, pb.point) && same(pa.direction, pb.direction)) << lane << " " << s << " " << x;
        ASSERT_TRUE(same(a_dir.direction_at(x), b_dir.direction_at(x))) << lane << " " << s << " " << x;
        const SegmentPlace fa = car_lane_point(car, packed, x), fb = car_lane_point(car, bare, x);
        ASSERT_TRUE(same(fa.point, fb.point) && same(fa.direction, fb.direction)) << lane << " " << s << " " << x;
        const SegmentPlace ra = car_route_point(car, packed, x), rb = car_route_point(car, bare, x);
        ASSERT_TRUE(same(ra.point, rb.point) && same(ra.direction, rb.direction)) << lane << " " << s << " " << x;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 50000);
}

// The curve check skips a nearly straight first entry that holds the whole look ahead: the
// targets on the sample city's streets (limits, connectors, bends) are those with every segment's
// mark cleared, for cars all along their routes at many speeds.
TEST(AccelerationCommand, SkippingNearlyStraightLanesLeavesTheCurveCheckAsItWas) {
  const auto marked = std::make_shared<RoadGraph>(build_road_graph(
      testkit::world::read_network(testkit::world::street_grid(testkit::world::sample_city_streets()))));
  auto unmarked = std::make_shared<RoadGraph>(*marked);
  int straight = 0, lowered = 0, compared = 0;
  for (RoadSegment& segment : unmarked->segments) {
    straight += segment.nearly_straight ? 1 : 0;
    segment.nearly_straight = false;
  }
  TrafficState a = new_traffic_state({}, marked, std::nullopt, 600, 24301);
  TrafficState b = new_traffic_state({}, unmarked, std::nullopt, 600, 24301);
  for (TrafficState* s : {&a, &b}) {
    add_traffic_model(*s, car_model());
    s->curve_check = 1;
  }
  std::vector<SegmentCar> by_segment;
  for (SegmentId lane = 0; lane < marked->segments.size(); ++lane) {
    if (!std::holds_alternative<Lane>(marked->segments[lane].kind)) continue;
    std::vector<SegmentId> route{lane};
    while (route.size() < 5 && !marked->segments[route.back()].next.empty())
      route.push_back(marked->segments[route.back()].next[route.size() % marked->segments[route.back()].next.size()]);
    for (float s = -1; s < marked->segments[lane].length + 5; s += 3.7f)
      for (const float v : {0.0f, 6.0f, 14.0f, 25.0f}) {
        float target[2] = {};
        for (int k = 0; k < 2; ++k) {
          TrafficState& state = k == 0 ? a : b;
          TrafficCar car = new_traffic_car(state, CarId{1}, 0, 0, 0, order::None{}, route, s);
          car.v = v;
          move_car_on_lane(car, *state.road_graph, car_axles(state.models[0]), 0, 0, 1, false);
          state.cars.clear();
          state.cars.push_back(std::move(car));
          build_cars_by_segment(state.cars, by_segment);
          target[k] = acceleration_command(state, 0, by_segment).target;
        }
        ASSERT_EQ(target[0], target[1]) << lane << " " << s << " " << v;
        ++compared;
        if (target[0] < car_model().cruise_speed - 0.5f) ++lowered;
      }
  }
  EXPECT_GT(straight, 10);    // lanes to skip
  EXPECT_GT(lowered, 100);    // and bends that count
  EXPECT_GT(compared, 1000);
}

// The start the speed pass hands on is the cursor's point at 0, bit for bit, wherever the car
// is along its route (before it, on either lane, past the connector's end).
TEST(AccelerationCommand, HandsOnTheRoutesStartPoint) {
  for (const float s : {-2.0f, 0.0f, 37.5f, 199.9f, 200.0f, 203.0f, 260.0f}) {
    Scene scene;
    const auto i = scene.add({scene.r.first, scene.r.connector, scene.r.second}, 0, 6);
    scene.s.cars[i].s = s;
    const SpeedCommand c = scene.command(i);
    ASSERT_TRUE(c.route_start) << s;
    const Vec3 want = RoutePointCursor(*scene.r.g, scene.s.cars[i]).at(0).point;
    EXPECT_TRUE(c.route_start->x == want.x && c.route_start->y == want.y && c.route_start->z == want.z) << s;
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
