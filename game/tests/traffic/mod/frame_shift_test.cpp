/*
 * Checks moving the traffic state to a new origin and exchanging its road graph. A shift subtracts
 * the offset from stored positions and leaves velocities, directions and relative offsets alone. A
 * rebase does the same shift and also maps segments and nodes through two functions; whatever does
 * not map is cut short, dropped or removed. Many points are placed at the offset itself, so that
 * they read zero after the shift.
 */
#include "brenvik/game/traffic/mod/frame_shift.hpp"

#include <gtest/gtest.h>

#include <map>

#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

// The negative z means that a shift adds 50 to z, so a wrong sign cannot go unnoticed.
const Vec3 offset{100, 2, -50};

TrafficState blank_state() { return new_traffic_state({}, nullptr, std::nullopt, 600, 24301); }

TrafficCar lane_car(std::uint32_t id, std::vector<SegmentId> route, Vec3 at) {
  TrafficCar car;
  car.id = CarId{id};
  car.route = std::move(route);
  KinematicPose pose;
  pose.position = at;
  // A previous position 0.1 m back lets the test check that the motion within the step survives
  // the shift.
  pose.prev_position = at - Vec3{0, 0, 0.1f};
  car.motion = LanePoint{pose};
  return car;
}

// Fills each kind of point a plan can hold. The coordinates differ from field to field, so a
// result shows which point it came from.
RoutePlan busy_plan() {
  RoutePlan plan;
  plan.clear_zones = {{1, 0, 2, 5}};
  plan.edges = {{{1, 0, 1}, {3, 0, 3}}};
  plan.ahead_obstacles = {{4, 0, 4, 1, 0}};
  plan.hit_marks = {{5, 0, 5, 0}};
  plan.target = {6, 0, 6};
  // With 1 the manoeuvre origin counts as a position and is shifted; the second half of the test
  // sets 2, with which it stays.
  plan.last_reverse = 1;
  plan.manoeuvre_origin = {7, 0, 7};
  plan.hit_recent = true;
  plan.hit_point = {8, 0, 8};
  plan.manoeuvre = manoeuvre::Turn{0, 0.5f, {9, 0, 9}, 3, 0};
  return plan;
}

TEST(ShiftOrder, MovesThePointsOfEachOrderAndLeavesOthersAlone) {
  // Becomes (100 - 100, 2 - 2, 0 + 50), which is (0, 0, 50).
  DrivingOrder drive = order::DriveTo{100, 2, 0};
  shift_order(drive, offset);
  EXPECT_EQ(drive, DrivingOrder{(order::DriveTo{0, 0, 50})});
  DrivingOrder at_position = order::Pursue{pursuit::Position{100, 2, -50}};
  shift_order(at_position, offset);
  EXPECT_EQ(at_position, DrivingOrder{(order::Pursue{pursuit::Position{0, 0, 0}})});
  // Relative to the pursued target, so it does not depend on where the origin lies.
  DrivingOrder beside = order::Pursue{pursuit::Offset{1, 2}};
  shift_order(beside, offset);
  EXPECT_EQ(beside, DrivingOrder{(order::Pursue{pursuit::Offset{1, 2}})});

  DrivingOrder route = order::Route{{{100, 2, -50}, {110, 2, -50}}, PlanGuide(busy_plan())};
  shift_order(route, offset);
  const auto& r = std::get<order::Route>(route);
  EXPECT_EQ(r.points[0], (Vec3{0, 0, 0}));
  EXPECT_EQ(r.points[1], (Vec3{10, 0, 0}));
  const RoutePlan& p = std::get<PlanGuide>(r.guide).plan();
  // (1 - 100, 0 - 2, 2 + 50); the last value, 5, is not a coordinate and stays.
  EXPECT_EQ(p.clear_zones[0], (ClearZone{-99, -2, 52, 5}));
  EXPECT_EQ(p.edges[0].first, (Vec3{-99, -2, 51}));
  EXPECT_EQ(p.ahead_obstacles[0].x, -96);
  EXPECT_EQ(p.hit_marks[0].z, 55);
  EXPECT_EQ(p.target, (Vec3{-94, -2, 56}));
  EXPECT_EQ(p.manoeuvre_origin, (Vec3{-93, -2, 57}));
  EXPECT_EQ(p.hit_point, (Vec3{-92, -2, 58}));
  // The running manoeuvre holds an origin of its own, apart from manoeuvre_origin, and it has to
  // move too: 9 - 100 = -91 and 9 + 50 = 59.
  EXPECT_EQ(std::get<manoeuvre::Turn>(p.manoeuvre).origin, (Vec3{-91, -2, 59}));

  // Without a chosen manoeuvre or a recent hit those points are not positions and stay.
  RoutePlan idle = busy_plan();
  idle.last_reverse = 2;
  idle.hit_recent = false;
  DrivingOrder quiet = order::Route{{}, PlanGuide(idle)};
  shift_order(quiet, offset);
  const RoutePlan& q = std::get<PlanGuide>(std::get<order::Route>(quiet).guide).plan();
  EXPECT_EQ(q.manoeuvre_origin, (Vec3{7, 0, 7}));
  EXPECT_EQ(q.hit_point, (Vec3{8, 0, 8}));
}

TEST(ShiftTraffic, KeepsEveryCarsMotionInTheNewFrame) {
  TrafficState s = blank_state();
  s.cars.push_back(lane_car(1, {0}, {120, 2, 10}));
  TrafficCar axle = lane_car(2, {0}, {50, 0, 50});
  // The axle points are stored beside the pose. If only the pose moved, the car would be torn from
  // its axles.
  AxleTrack track{std::get<LanePoint>(axle.motion).pose, {51, 0, 52}, {49, 0, 48}};
  axle.motion = track;
  axle.pursuit_point = Vec3{100, 2, -50};
  axle.track = std::make_unique<ManoeuvreTrack>();
  axle.track->points = {{100, 2, -50, 0.5f, 0}};
  s.cars.push_back(std::move(axle));
  TrafficCar body_car = lane_car(3, {0}, {});
  VehicleState body;
  body.position = {200, 5, 200};
  body.prev_position = {199, 5, 199};
  body.velocity = {3, 0, 4};
  // With this the three cars cover the three kinds of motion: lane point, axle track and body.
  body_car.motion = Body{std::make_unique<VehicleState>(body)};
  s.cars.push_back(std::move(body_car));
  // Taken before the shift, so that adding the offset to the new origins must give these back.
  const std::vector<Vec3> before = {car_origin(s.cars[0]), car_origin(s.cars[1]), car_origin(s.cars[2])};

  TrafficRider rider;
  rider.id = 5;
  rider.path = {0};
  rider.position = {10, 0, 10};
  rider.velocity = {1, 0, 0};
  s.riders.push_back(rider);
  CarSpawnRequest request;
  request.position = {100, 2, -50};
  // The queued order has a target of its own, which must move together with the request's
  // position.
  request.order = order::DriveTo{100, 2, -50};
  s.spawn_queue.push_back(request);
  s.events.push_back({1, event::Honk{{100, 2, -50}}});
  // Unlike the points of Honk and Hit, these are expected to stay as they are.
  s.events.push_back({1, event::ReservedStruck{{1, 1, 1}, {2, 2, 2}, 3}});
  s.events.push_back({1, event::Hit{0, 1, 0, 2, {100, 2, -50}, {0, 0, 1}, 4, 5}});
  s.events.push_back({1, event::Removed{}});
  s.no_spawn_zones.push_back({100, 2, -50, 10});
  // Five more points exceed the four up to which no focus grid is built. Their eyes lie 200 m
  // apart, the first one at the offset.
  for (std::uint32_t i = 0; i < 5; ++i)
    s.focus.push_back({1, {100, 2, -50}, {0, 0, 1}, i + 1, {100.0f + 200 * i, 2, -50}});
  s.focus.push_back({0, {7, 7, 7}, {}, 9, {0, 0, 0}});  // blind: its eye is not a position
  s.view_history[1].push({{100, 2, -50}, {0, 0, 1}});
  s.view_history[1].push({{110, 2, -50}, {1, 0, 0}});
  s.contacts.push_back(ObjectHit{});
  s.contacts[0].point = {100, 2, -50};
  // Only the contact point is a position here; the velocity of that point must not change.
  s.impacts.push_back({{100, 2, -50}, {0, 1, 0}, {5, 5, 5}, 2});

  shift_traffic(s, offset);
  for (std::size_t i = 0; i < 3; ++i) {
    const Vec3 moved = car_origin(s.cars[i]) + offset;
    EXPECT_NEAR(moved.x, before[i].x, 1e-4f) << i;
    EXPECT_NEAR(moved.y, before[i].y, 1e-4f) << i;
    EXPECT_NEAR(moved.z, before[i].z, 1e-4f) << i;
  }
  const auto& lane = std::get<LanePoint>(s.cars[0].motion).pose;
  EXPECT_NEAR(lane.position.z - lane.prev_position.z, 0.1f, 1e-5f);  // the step's motion stays
  EXPECT_EQ(lane.position, (Vec3{20, 0, 60}));
  const auto& a = std::get<AxleTrack>(s.cars[1].motion);
  EXPECT_EQ(a.front_axle, (Vec3{-49, -2, 102}));
  EXPECT_EQ(a.rear_axle, (Vec3{-51, -2, 98}));
  EXPECT_EQ(*s.cars[1].pursuit_point, (Vec3{0, 0, 0}));
  EXPECT_EQ(s.cars[1].track->points[0].x, 0);
  // A shift moves without turning, so headings stay.
  EXPECT_EQ(s.cars[1].track->points[0].heading, 0.5f);
  const VehicleState& b = *std::get<Body>(s.cars[2].motion).state;
  EXPECT_EQ(b.position, (Vec3{100, 3, 250}));
  // Both body positions move by the same amount. If the previous one stayed behind, the step would
  // look like a jump of more than 100 m.
  EXPECT_EQ(b.prev_position, (Vec3{99, 3, 249}));
  EXPECT_EQ(b.velocity, (Vec3{3, 0, 4}));

  EXPECT_EQ(s.riders[0].position, (Vec3{-90, -2, 60}));
  EXPECT_EQ(s.riders[0].velocity, (Vec3{1, 0, 0}));
  EXPECT_EQ(s.spawn_queue[0].position, (Vec3{0, 0, 0}));
  EXPECT_EQ(s.spawn_queue[0].order, DrivingOrder{(order::DriveTo{0, 0, 0})});
  EXPECT_EQ(std::get<event::Honk>(s.events[0].payload).position, (Vec3{0, 0, 0}));
  EXPECT_EQ(std::get<event::ReservedStruck>(s.events[1].payload).point, (Vec3{1, 1, 1}));
  EXPECT_EQ(std::get<event::Hit>(s.events[2].payload).point, (Vec3{0, 0, 0}));
  EXPECT_EQ(std::get<event::Hit>(s.events[2].payload).direction, (Vec3{0, 0, 1}));
  EXPECT_EQ(s.no_spawn_zones[0], (NoSpawnZone{0, 0, 0, 10}));
  // The first entry was the state's blind origin point.
  EXPECT_EQ(s.focus[1].position, (Vec3{0, 0, 0}));
  EXPECT_EQ(s.focus[1].eye, (Vec3{0, 0, 0}));
  EXPECT_EQ(s.focus.back().eye, (Vec3{7, 7, 7}));
  // The grid holds positions of its own, so it has to be built from the points after they have
  // moved.
  ASSERT_TRUE(s.focus_grid);
  EXPECT_EQ(s.focus_grid->positions[1], (Vec3{0, 0, 0}));
  const ViewRing& ring = s.view_history[1];
  ASSERT_EQ(ring.size(), 2u);
  // Index 0 is the entry pushed first; the shift keeps the order of the ring.
  EXPECT_EQ(ring[0].position, (Vec3{0, 0, 0}));
  EXPECT_EQ(ring[1].position, (Vec3{10, 0, 0}));
  EXPECT_EQ(ring[1].direction, (Vec3{1, 0, 0}));
  EXPECT_EQ(s.contacts[0].point, (Vec3{0, 0, 0}));
  EXPECT_EQ(s.impacts[0].point, (Vec3{0, 0, 0}));
  EXPECT_EQ(s.impacts[0].point_velocity, (Vec3{5, 5, 5}));
}

TEST(ShiftTraffic, BuildsAFocusGridFromFivePointsOnly) {
  for (const std::size_t points : {4u, 5u}) {
    TrafficState s = blank_state();
    // Removes the point a new state starts with, so the count is exactly 4 or 5.
    s.focus.clear();
    for (std::size_t i = 0; i < points; ++i) s.focus.push_back({0, {}, {}, 0, {static_cast<float>(i), 0, 0}});
    // A zero offset moves nothing, yet the grid is still built.
    shift_traffic(s, {});
    EXPECT_EQ(s.focus_grid.has_value(), points == 5) << points;
  }
}

TEST(RebaseRoadGraph, IdentityKeepsEverythingThatHasARoute) {
  TrafficState s = blank_state();
  s.cars.push_back(lane_car(1, {0, 1}, {}));
  s.cars.push_back(lane_car(2, {}, {}));
  TrafficRider rider;
  rider.id = 4;
  rider.path = {2};
  s.riders.push_back(rider);
  rider.id = 5;
  // Without a path a rider has no segment to be carried over by, so its id goes to the released
  // ones.
  rider.path = {};
  s.riders.push_back(rider);
  s.closed_lanes = {3};
  // The key is a node id and goes through the node map; the bits are carried over unchanged.
  s.junction_holds = {{7, 0b101}};
  auto graph = std::make_shared<RoadGraph>();
  const auto same = [](SegmentId id) -> std::optional<SegmentId> { return id; };
  const auto same_node = [](std::uint32_t id) -> std::optional<std::uint32_t> { return id; };
  rebase_road_graph(s, {}, graph, same, same_node);
  EXPECT_EQ(s.road_graph, graph);
  ASSERT_EQ(s.cars.size(), 1u);  // the car without a route cannot be carried over
  EXPECT_EQ(s.cars[0].id, CarId{1});
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].kind(), 4u);
  EXPECT_EQ(s.events[0].id, 2u);
  ASSERT_EQ(s.riders.size(), 1u);
  EXPECT_EQ(s.riders[0].id, 4u);
  EXPECT_EQ(s.released_riders, (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(s.closed_lanes, (std::unordered_set<SegmentId>{3}));
  EXPECT_EQ(s.junction_holds, (std::unordered_map<std::uint32_t, std::uint32_t>{{7, 0b101}}));
}

TEST(RebaseRoadGraph, DropsWhatDoesNotMapAndExaminesMovedCarsAgain) {
  TrafficState s = blank_state();
  s.cars.push_back(lane_car(1, {1, 2}, {}));
  s.cars.push_back(lane_car(2, {9}, {}));
  s.cars.push_back(lane_car(3, {8}, {}));
  // Segment 1 would map, but the route begins with 9, which does not, so this car goes as well.
  s.cars.push_back(lane_car(4, {9, 1}, {}));
  TrafficRider rider;
  rider.id = 6;
  // Cut at 9 to 1 and 2; the last segment is lost although it maps. Two segments are left, so the
  // commitment stays.
  rider.path = {1, 2, 9, 1};
  rider.committed = 1;
  s.riders.push_back(rider);
  rider.id = 7;
  rider.path = {1, 9};
  rider.committed = 1;
  s.riders.push_back(rider);
  s.closed_lanes = {1, 9};
  s.junction_holds = {{3, 1}, {4, 2}};
  // Segments 8 and 9 are missing, and of the nodes below only 3 maps, to 30.
  const std::map<SegmentId, SegmentId> table = {{1, 10}, {2, 20}};
  const auto map = [&](SegmentId id) -> std::optional<SegmentId> {
    const auto f = table.find(id);
    return f == table.end() ? std::nullopt : std::optional(f->second);
  };
  const auto nodes = [](std::uint32_t id) -> std::optional<std::uint32_t> {
    return id == 3 ? std::optional<std::uint32_t>(30) : std::nullopt;
  };
  rebase_road_graph(s, {10, 0, 5}, std::make_shared<RoadGraph>(), map, nodes);
  // Car 2's slot took car 4, then car 3: all three unmappable cars go.
  ASSERT_EQ(s.cars.size(), 1u);
  EXPECT_EQ(s.cars[0].route, (std::vector<SegmentId>{10, 20}));
  EXPECT_EQ(car_origin(s.cars[0]), (Vec3{-10, 0, -5}));  // moved into the new frame as well
  EXPECT_EQ(s.riders[0].position, (Vec3{-10, 0, -5}));
  std::vector<std::uint32_t> removed;
  for (const TrafficEvent& e : s.events) removed.push_back(e.id);
  // The second slot is examined three times: it holds car 2, then car 4 moved in from the end,
  // then car 3. Going on to the next index after a removal would skip the car that was moved in.
  EXPECT_EQ(removed, (std::vector<std::uint32_t>{2, 4, 3}));
  ASSERT_EQ(s.riders.size(), 2u);
  EXPECT_EQ(s.riders[0].path, (std::vector<SegmentId>{10, 20}));
  EXPECT_EQ(s.riders[0].committed, 1);
  EXPECT_EQ(s.riders[1].path, (std::vector<SegmentId>{10}));
  EXPECT_EQ(s.riders[1].committed, 0);  // one segment of several left
  EXPECT_EQ(s.closed_lanes, (std::unordered_set<SegmentId>{10}));
  // The hold at node 4 is dropped because the node has no counterpart; the one at node 3 keeps its
  // bits under the new id.
  EXPECT_EQ(s.junction_holds, (std::unordered_map<std::uint32_t, std::uint32_t>{{30, 1}}));
}

}  // namespace
}  // namespace brenvik::game::traffic
