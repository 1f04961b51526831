// Fleeing cars inside the driving step on the fakes' flat floor: made fleeing by set_car_route,
// driven by the flee phase, making other cars give way, recovered when stuck and ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "brenvik/core/log.hpp"
#include "brenvik/game/traffic/brenvik/route_input.hpp"
#include "brenvik/game/traffic/brenviks/flee_phases.hpp"
#include "brenvik/game/traffic/brenviks/flee_rules.hpp"
#include "brenvik/game/traffic/car/body_contact.hpp"
#include "brenvik/game/traffic/mission_cars/set_car_route.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/spawn/spawn_step.hpp"
#include "traffic/drive_cars/city.hpp"

namespace brenvik::game::traffic {
namespace {

struct FleeCity : test::City {
  SegmentId lane = long_lanes().front();
  // A car on the first long lane, made fleeing on a straight route of 25 m pieces from point
  // `first` to point `last`; the car stands halfway along piece -first - 1.
  std::size_t fleeing(std::uint8_t mode, int first = -1, int last = 12, float along = 5) {
    const std::size_t i = place(lane, along);
    const Vec3 o = car_origin(s.cars[i]);
    const Vec3 f = car_pose_by_id(s, s.cars[i].id)->forward;
    RoutePath path;
    for (int k = first; k <= last; ++k)
      path.points.push_back({(o.x + f.x * (25.0f * k + 12.5f)) * 100, (o.z + f.z * (25.0f * k + 12.5f)) * 100});
    set_car_route(s, s.cars[i].id, route_order_from_path({0, 0, mode}, path));
    return i;
  }
  RoutePlan& plan(std::size_t i) { return *fleeing_plan(s.cars[i]); }
  Vec3 at(std::size_t i) const { return car_origin(s.cars[i]); }
};

TEST(SetCarRoute, MakesTheCarPhysicalWithItsCursorOnTheNearestPiece) {
  FleeCity c;
  c.s.focus.clear();
  const std::size_t i = c.fleeing(0, -3, 12);
  EXPECT_TRUE(is_body(c.s.cars[i]));
  EXPECT_EQ(c.s.cars[i].route_cursor, 2u);  // the route starts two pieces behind the car
  ASSERT_NE(fleeing_plan(c.s.cars[i]), nullptr);
  // An id without a car drops the order and sets nothing.
  const std::size_t cars = c.s.cars.size();
  set_car_route(c.s, CarId{999}, order::Route{{{0, 0, 0}, {0, 0, 10}}, PlanGuide{}});
  EXPECT_EQ(c.s.cars.size(), cars);
}

TEST(FleeingCarDrive, AKinematicCarWithAPlanIsSkippedByTheFleePhase) {
  FleeCity c;
  c.s.focus.clear();
  const std::size_t i = c.place(c.lane, 5, 8);
  const Vec3 o = c.at(i);
  RoutePath path;
  for (int k = 0; k < 4; ++k) path.points.push_back({o.x * 100, (o.z + 25.0f * static_cast<float>(k)) * 100});
  c.s.cars[i].order = route_order_from_path({0, 0, 0}, path);  // no set_car_route: it stays kinematic
  ASSERT_FALSE(is_body(c.s.cars[i]));
  flee_phase(c.s, FleeChase{}, nullptr);
  const RoutePlan& plan = c.plan(i);
  EXPECT_FLOAT_EQ(plan.age, 0.0f);  // its step never ran
  EXPECT_EQ(plan.scan_timer, std::numeric_limits<float>::infinity());
  EXPECT_FLOAT_EQ(plan.target_speed, 0.0f);
  EXPECT_TRUE(c.s.junction_holds.empty());
}

TEST(FleeingCarDrive, KeepsAheadOfAChaserOnFootAndInACar) {
  for (const bool in_car : {false, true}) {
    FleeCity c;
    c.s.focus.clear();
    const std::size_t i = c.fleeing(0);
    const Vec3 start = c.at(i);
    const Vec3 f = car_pose_by_id(c.s, c.s.cars[i].id)->forward;
    // The chaser starts 20 m behind and follows at 6 m/s.
    Vec3 chaser{start.x - f.x * 20, start.y, start.z - f.z * 20};
    VehicleState chase_body;
    std::vector<Obstacle> obstacles;
    for (int step = 0; step < 600; ++step) {
      chaser = {chaser.x + f.x * 6 / 120, chaser.y, chaser.z + f.z * 6 / 120};
      obstacles = {{chaser, f * 6.0f, 0.4f, 0.4f, 1}};
      c.input.obstacles = obstacles;
      if (in_car) {
        // The player's car: the chase target whatever the obstacles say.
        const float yaw = std::atan2(f.x, f.z);
        chase_body = new_vehicle_state(c.s.models[0].params, chaser, Quat{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)},
                                       f * 6.0f);
        chase_body.velocity = f * 6.0f;
        c.input.player_car = &chase_body;
        c.input.obstacles = {};
      }
      c.step();
    }
    ASSERT_LT(i, c.s.cars.size());
    const Vec3 end = c.at(i);
    const float gained = (end.x - start.x) * f.x + (end.z - start.z) * f.z;
    EXPECT_GT(gained, 40.0f) << in_car;  // well ahead of the chaser's 30 m in 5 s
    EXPECT_GT(std::hypot(end.x - chaser.x, end.z - chaser.z), 30.0f) << in_car;
    EXPECT_GT(c.plan(i).target_speed, 6.0f) << in_car;
  }
}

TEST(FleeingCarDrive, ACarAheadOnTheRouteMakesWay) {
  FleeCity c;
  c.s.focus.clear();
  const std::size_t i = c.fleeing(1);
  const std::size_t other = c.place(c.lane, 30, 3);
  c.plan(i).sprint_distance = 0;
  c.step();
  EXPECT_GT(c.s.cars[other].lane_shift.time, 0.98f);
  EXPECT_FLOAT_EQ(std::abs(c.s.cars[other].lane_shift.target), 1.0f);
  EXPECT_FLOAT_EQ(c.s.cars[other].wander_left, 10.0f);
  // A halted car is left where it is.
  FleeCity h;
  h.s.focus.clear();
  h.fleeing(1);
  const std::size_t halted = h.place(h.lane, 30, 0, order::Halt{});
  h.step();
  EXPECT_FLOAT_EQ(h.s.cars[halted].lane_shift.time, 0.0f);
  // A car more than 3 m above the fleeing car (a bridge) is not asked.
  for (const auto& [rise, asked] : std::vector<std::pair<float, bool>>{{2.9f, true}, {3.1f, false}}) {
    FleeCity u;
    u.s.focus.clear();
    const std::size_t f = u.fleeing(1);
    u.plan(f).sprint_distance = 0;
    const std::size_t above = u.place(u.lane, 30, 3);
    std::get<LanePoint>(u.s.cars[above].motion).pose.position.y = u.at(f).y + rise;
    u.step();
    EXPECT_EQ(u.s.cars[above].lane_shift.time > 0.98f, asked) << rise;
  }
}

TEST(FleeingCarDrive, ACarMakingWayIsAskedForOneSecondTowardTheSideAwayFromTheRoute) {
  // The car ahead stands 0.6 m to the right or left of the route (right = (f.z, 0, -f.x), the
  // route's plus side), facing along it or against it. Same way on the right: +1; on the left:
  // -1; facing the other way the signs swap, so it still leaves the route's line.
  struct Case {
    float right;
    bool oncoming;
    float side;
  };
  const Case cases[] = {{0.6f, false, 1}, {-0.6f, false, -1}, {0.6f, true, -1}, {-0.6f, true, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.right);
    SCOPED_TRACE(k.oncoming);
    FleeCity c;
    c.s.focus.clear();
    const std::size_t i = c.fleeing(1);
    c.plan(i).sprint_distance = 0;
    const std::size_t other = c.place(c.lane, 30, 3);
    const Vec3 f = car_pose_by_id(c.s, c.s.cars[other].id)->forward;
    auto& pose = std::get<LanePoint>(c.s.cars[other].motion).pose;
    pose.position = pose.position + Vec3{f.z, 0, -f.x} * k.right;
    if (k.oncoming) pose.rotation = pose.rotation * Quat{0, 1, 0, 0};  // turned half round
    c.s.cars[other].lane_shift = {};
    make_way_for_fleeing_cars(c.s);
    EXPECT_EQ(c.s.cars[other].lane_shift.time, 1.0f);
    EXPECT_EQ(c.s.cars[other].lane_shift.target, k.side);
    EXPECT_EQ(c.s.cars[other].wander_left, 10.0f);
    // Crosswise (|g| at most 0.3) it is not asked.
    pose.rotation = pose.rotation * Quat{0, std::sin(0.25f * std::numbers::pi_v<float>), 0,
                                         std::cos(0.25f * std::numbers::pi_v<float>)};
    c.s.cars[other].lane_shift = {};
    make_way_for_fleeing_cars(c.s);
    EXPECT_EQ(c.s.cars[other].lane_shift.time, 0.0f);
  }
  // Turned 69 degrees off the route (g = 0.36) it is still asked; 76 degrees off (g = 0.24) not.
  for (const auto& [degrees, asked] : {std::pair{69.0f, true}, std::pair{76.0f, false}}) {
    SCOPED_TRACE(degrees);
    FleeCity c;
    c.s.focus.clear();
    const std::size_t i = c.fleeing(1);
    c.plan(i).sprint_distance = 0;
    const std::size_t other = c.place(c.lane, 30, 3);
    const Vec3 f = car_pose_by_id(c.s, c.s.cars[other].id)->forward;
    auto& pose = std::get<LanePoint>(c.s.cars[other].motion).pose;
    pose.position = pose.position + Vec3{f.z, 0, -f.x} * 0.6f;
    const float half = 0.5f * degrees * std::numbers::pi_v<float> / 180.0f;
    pose.rotation = pose.rotation * Quat{0, std::sin(half), 0, std::cos(half)};
    c.s.cars[other].lane_shift = {};
    make_way_for_fleeing_cars(c.s);
    EXPECT_EQ(c.s.cars[other].lane_shift.time, asked ? 1.0f : 0.0f);
  }
}

TEST(FleeingCarDrive, AStuckCarIsPutBackOnItsRouteWithItsLogLine) {
  FleeCity c;
  c.s.focus.clear();
  const std::size_t i = c.fleeing(1);
  const CarId id = c.s.cars[i].id;
  c.step();
  c.plan(i).recover_timer = 8.0f;
  c.plan(i).lateral_offset = 1.5f;
  c.plan(i).hit_marks.push_back({0, 0, 0, 1});
  const Vec3 before = c.at(i);
  core::log::set_filter(core::log::parse_filter("info", core::log::Level::info));
  core::log::CaptureSink sink;
  c.step();
  const auto texts = sink.texts();
  const auto line = std::find_if(texts.begin(), texts.end(), [&](const std::string& t) {
    return t.starts_with("traffic: brenvik car " + debug_text(id) + " stuck for 8");
  });
  ASSERT_NE(line, texts.end());
  EXPECT_NE(line->find("s, put back on its route at ["), std::string::npos);
  const std::size_t j = find_car(c.s, id).value();
  const Vec3 after = car_origin(c.s.cars[j]);
  EXPECT_GT(std::hypot(after.x - before.x, after.z - before.z), 19.0f);
  EXPECT_FLOAT_EQ(c.plan(j).lateral_offset, 0.0f);
  EXPECT_TRUE(c.plan(j).hit_marks.empty());
  EXPECT_EQ(c.plan(j).last_reverse, 2);
  // With a focus point near the car nothing happens.
  c.plan(j).recover_timer = 8.0f;
  FocusPoint watcher;
  watcher.position = after;
  c.s.focus = {watcher};
  c.step();
  EXPECT_LT(std::hypot(car_origin(c.s.cars[j]).x - after.x, car_origin(c.s.cars[j]).z - after.z), 1.0f);
}

std::vector<TrafficEvent> run_ended(const TrafficState& s) {
  std::vector<TrafficEvent> out;
  for (const TrafficEvent& e : s.events)
    if (std::holds_alternative<event::RunEnded>(e.payload)) out.push_back(e);
  return out;
}

TEST(FleeingCarDrive, TheEndOfARun) {
  // Unseen at the route's end: reported and removed.
  {
    FleeCity c;
    c.s.focus.clear();
    const std::size_t i = c.fleeing(0, -2, 0);  // on the last piece
    const CarId id = c.s.cars[i].id;
    c.step();
    const auto ended = run_ended(c.s);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].id, id.value);
    EXPECT_EQ(std::get<event::RunEnded>(ended[0].payload).reason, 3);
    EXPECT_FALSE(find_car(c.s, id));
    EXPECT_TRUE(std::holds_alternative<event::Removed>(c.s.events.back().payload));
  }
  // Seen: it drives on, and goes once nobody sees it.
  {
    FleeCity c;
    const std::size_t i = c.fleeing(0, -2, 0);
    const CarId id = c.s.cars[i].id;
    FocusPoint watcher;
    watcher.position = c.at(i);
    c.s.focus = {watcher};
    c.step();
    ASSERT_TRUE(find_car(c.s, id));
    EXPECT_TRUE(c.plan(*find_car(c.s, id)).restarted);
    c.s.focus.clear();
    c.step();
    EXPECT_FALSE(find_car(c.s, id));
  }
  // Seen all along, a restarted car drives on for at most 5 s.
  for (const float driven_on : {4.9f, 5.05f}) {
    FleeCity c;
    const std::size_t i = c.fleeing(0, -2, 0);
    const CarId id = c.s.cars[i].id;
    FocusPoint watcher;
    watcher.position = c.at(i);
    c.s.focus = {watcher};
    c.step();
    RoutePlan& plan = c.plan(*find_car(c.s, id));
    ASSERT_TRUE(plan.restarted);
    plan.restart_age = plan.age - driven_on;
    c.s.focus[0].position = c.at(*find_car(c.s, id));
    c.step();
    EXPECT_EQ(find_car(c.s, id).has_value(), driven_on < 5) << driven_on;
  }
  // Seen only by a viewer's eye 50 m away: it drives on.
  {
    FleeCity c;
    const std::size_t i = c.fleeing(0, -2, 0);
    const CarId id = c.s.cars[i].id;
    const Vec3 p = c.at(i);
    FocusPoint viewer;
    viewer.view = 1;
    viewer.position = {p.x + 50, p.y, p.z};
    viewer.eye = {p.x + 50, p.y + 1.6f, p.z};
    viewer.look = {-1, 0, 0};
    c.s.focus = {viewer};
    c.s.despawn_radius_seen = 150;
    c.scratch.flee_seen = [&](Vec3 at, Vec3 forward) {
      return spawn_point_seen(c.s, c.input.world, at, forward.x, forward.z);
    };
    c.step();
    ASSERT_TRUE(find_car(c.s, id));
    EXPECT_TRUE(c.plan(*find_car(c.s, id)).restarted);
    // Looking away, nobody sees it.
    c.s.focus[0].look = {1, 0, 0};
    c.step();
    EXPECT_FALSE(find_car(c.s, id));
  }
  // Reason 4 roams.
  {
    FleeCity c;
    c.s.focus.clear();
    const std::size_t i = c.fleeing(1);
    c.plan(i).end_reason = 4;
    c.plan(i).state = 3;
    c.step();
    EXPECT_TRUE(std::holds_alternative<order::Roam>(c.s.cars[i].order));
    const auto ended = run_ended(c.s);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(std::get<event::RunEnded>(ended[0].payload).reason, 4);
  }
}

TEST(FleeingCarDrive, APlayersCarRammingItAddsPressure) {
  FleeCity c;
  c.s.focus.clear();
  const std::size_t i = c.fleeing(1);
  c.plan(i).sprint_distance = 0;
  const Vec3 o = c.at(i);
  const Vec3 f = car_pose_by_id(c.s, c.s.cars[i].id)->forward;
  const float yaw = std::atan2(f.x, f.z);
  const Quat q{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
  VehicleState player = new_vehicle_state(c.s.models[0].params, {o.x - f.x * 5.5f, o.y + 0.5f, o.z - f.z * 5.5f}, q,
                                          f * 14.0f);
  player.velocity = f * 14.0f;
  c.input.player_car = &player;
  for (int step = 0; step < 60 && !c.plan(i).hit_recent; ++step) {
    player.velocity = f * 14.0f;
    player.position = {player.position.x + f.x * 14 / 120, player.position.y, player.position.z + f.z * 14 / 120};
    c.step();
  }
  EXPECT_TRUE(c.plan(i).hit_recent);
  EXPECT_GT(c.plan(i).pressure, 0.0f);  // a closing speed above 150 units
  EXPECT_FLOAT_EQ(c.plan(i).hit_cooldown, 0.5f);  // set by the contact, after this step's flee phase
}

TEST(FleeingCarDrive, TheFleePhasePublishesItsJunctionHolds) {
  testkit::world::RoadNetworkBuilder b;
  const auto centre = b.node(0, 0, 77);
  b.street(b.node(-10000, 0, 1), centre);
  b.street(centre, b.node(10000, 0, 2));
  b.street(centre, b.node(0, 10000, 3));
  b.street(centre, b.node(0, -10000, 4));
  const auto graph = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
  const std::uint32_t centre_index = graph->node_by_id.at(77);
  for (const bool with_hold : {true, false}) {
    TrafficState s = new_traffic_state({}, graph, std::nullopt, 600, 5);
    add_traffic_model(s, test::city_car());
    s.focus.clear();
    TrafficCar car = new_traffic_car(s, next_id(s), 0, 0, mode_ambient, order::None{}, {0}, 0);
    s.cars.push_back(std::move(car));
    RoutePath path;
    for (float x : {-9000.0f, -3000.0f, 3000.0f, 9000.0f}) path.points.push_back({x, 0});
    if (with_hold) path.holds = {{77, 0x21}};
    set_car_route(s, s.cars[0].id, route_order_from_path({0, 0, 1}, path));
    // Put the car 40 m west of the junction, facing east.
    auto& body = *std::get<Body>(s.cars[0].motion).state;
    reset_body_at(body, {-40, 0, 0}, 1.5707964f);
    s.cars[0].route_cursor = 0;
    flee_phase(s, FleeChase{}, nullptr);
    ASSERT_TRUE(s.junction_holds.contains(centre_index)) << with_hold;
    if (with_hold) EXPECT_EQ(s.junction_holds.at(centre_index), 0x21u);
    else EXPECT_EQ(std::popcount(s.junction_holds.at(centre_index) & 0x1F), 1);
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
