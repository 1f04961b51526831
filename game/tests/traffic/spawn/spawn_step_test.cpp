#include "brenvik/game/traffic/spawn/spawn_step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/lanes/exit_choice.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/spawn/spawn_crowd.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "spawn_fixtures.hpp"

namespace brenvik::game::traffic {
namespace {

using test::car_model;
using test::graph_of;
using test::state_on;
using test::straight_street;

// 7 x 7 junctions 100 m apart from the origin: a 600 m square of two-way streets.
std::shared_ptr<const RoadGraph> city() {
  testkit::world::StreetGridOptions o;
  o.columns = o.rows = 7;
  o.curve_points = 3;
  return graph_of(o);
}

TrafficSettings ambient_settings() {
  TrafficSettings s;
  s.level_mode = 0;  // 25 cars a focus point, spawn radius 200 m, despawn 250 m seen and 75 m unseen
  return s;
}

TrafficStepInput looking(Vec3 at, Vec3 look) {
  TrafficStepInput in;
  in.focus_position = at;
  in.focus_view = 1;
  in.focus_eye = at + Vec3{0, 1.7f, 0};
  in.focus_look = look;
  return in;
}

float flat(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }
float view_dot(const TrafficStepInput& in, const Vec3& p) {
  const Vec3 d = p - in.focus_eye;
  return dot(d * (1 / length(d)), in.focus_look);
}

TrafficCar car_at(TrafficState& s, Vec3 at, std::vector<SegmentId> route, float along) {
  TrafficCar car = new_traffic_car(s, next_id(s), 0, 0, mode_ambient, order::None{}, std::move(route), along);
  KinematicPose pose;
  pose.position = pose.prev_position = at;
  car.motion = LanePoint{pose};
  car.v = 5;
  return car;
}

std::size_t count_kind(const TrafficState& s, std::uint32_t kind) {
  return static_cast<std::size_t>(std::ranges::count_if(s.events, [&](const TrafficEvent& e) { return e.kind() == kind; }));
}

TEST(SpawnTraffic, FillsTheBudgetAroundTheFocusBeforeWarmUp) {
  TrafficState s = state_on(city(), ambient_settings());
  add_traffic_model(s, car_model("saloon", 20));
  add_traffic_model(s, car_model("hatch", 20));
  add_traffic_model(s, car_model("bus", 20, 4, "bus"));  // groups with b, p or u never spawn as traffic
  s.extra_model_names = {"saloon", "hatch", "bus"};
  ASSERT_EQ(s.cars_per_focus, 25u);
  s.cars_per_focus = 15;  // what the lanes within 200 m have room for at these gaps
  const TrafficStepInput in = looking({300, 0, 300}, {0, 0, 1});
  spawn_traffic(s, in);
  EXPECT_EQ(s.cars.size(), 15u);
  EXPECT_EQ(count_kind(s, 3), 15u);
  std::set<std::uint32_t> ids;
  for (const TrafficCar& car : s.cars) {
    ids.insert(car.id.value);
    EXPECT_EQ(car.mode, mode_ambient);
    EXPECT_NE(s.models[car.model].name, "bus");
    const Vec3 p = car_origin(car);
    EXPECT_GE(flat(p, in.focus_position), 20.0f - 0.6f);  // the lane point, less the lane wander
    EXPECT_LE(flat(p, in.focus_position), 220.0f);
    for (const TrafficCar& other : s.cars)
      if (&other != &car) {
        EXPECT_GE(length(car_origin(other) - p), 7.0f);
      }
  }
  EXPECT_EQ(ids.size(), 15u);
  EXPECT_EQ(s.warm, 0);  // the taxi is wanted and not loaded, and 15 s have not passed
  // A second pass with the budget met adds nothing.
  spawn_traffic(s, in);
  EXPECT_EQ(s.cars.size(), 15u);
}

TEST(SpawnTraffic, OnceWarmNewCarsAppearOnlyFarAwayInView) {
  TrafficState s = state_on(city(), ambient_settings());
  add_traffic_model(s, car_model("saloon", 30));
  s.extra_model_names = {"saloon"};
  s.warm = 1;
  const TrafficStepInput in = looking({300, 0, 100}, {0, 0, 1});
  spawn_traffic(s, in);
  ASSERT_FALSE(s.cars.empty());
  for (const TrafficCar& car : s.cars) {
    const Vec3 p = car_origin(car);
    EXPECT_GE(flat(p, in.focus_position), 150.0f - 11.0f) << p.x << " " << p.z;
    EXPECT_GT(view_dot(in, p), 0.4f) << p.x << " " << p.z;
  }
}

TEST(SpawnTraffic, OnceWarmNoCarIsPlacedWithinThirtyMetresOfTheFocus) {
  // One 300 m lane taken as a single place (one tile): its middle lies 170 m away in view, so the
  // place is open once warm, while its start lies 20 m from the focus point. The backward pass
  // walks the lane's gaps down to its start, so cars fall all along it: none may stand nearer
  // than 30 m, where a cold state's 20 m would let some through.
  testkit::world::RoadNetworkBuilder b;
  b.street(b.node(0, 0), b.node(30000, 0));
  auto graph = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
  const SegmentId lane = graph->lane_by_link.at(0);
  graph->segments[lane].tiles = {0};
  const TrafficStepInput in = looking({-20, 0, 0}, {1, 0, 0});
  std::size_t within_forty = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    TrafficState s = new_traffic_state(ambient_settings(), graph, std::nullopt, 600, seed);
    add_traffic_model(s, car_model("saloon", 30));
    s.extra_model_names = {"saloon"};
    s.warm = 1;
    spawn_traffic(s, in);
    for (const TrafficCar& car : s.cars) {
      if (car.route.front() != lane) continue;
      const float a = flat(car_origin(car), in.focus_position);
      EXPECT_GE(a, 30.0f - 0.6f) << "seed " << seed << ", s " << car.s;  // less the lane wander
      if (a < 40) within_forty += 1;
    }
  }
  EXPECT_GT(within_forty, 0u);  // the passes did reach the lane's start
}

TEST(SpawnTraffic, WarmsUpWhenEveryWantedModelIsLoadedOrAfterFifteenSeconds) {
  for (const bool taxi : {false, true}) {
    TrafficState s = state_on(city(), ambient_settings());
    add_traffic_model(s, car_model("saloon"));
    s.extra_model_names = {"saloon"};
    if (taxi) add_traffic_model(s, car_model("taxi"));
    spawn_traffic(s, looking({300, 0, 300}, {0, 0, 1}));
    EXPECT_EQ(s.warm, taxi ? 1 : 0);
    s.clock = 15.01;
    spawn_traffic(s, looking({300, 0, 300}, {0, 0, 1}));
    EXPECT_EQ(s.warm, 1);
  }
  // Without any spawnable model nothing spawns and the state does not warm up.
  TrafficState s = state_on(city(), ambient_settings());
  add_traffic_model(s, car_model("van", 4, 4, "pub"));
  s.extra_model_names = {"van"};
  s.clock = 20;
  spawn_traffic(s, looking({300, 0, 300}, {0, 0, 1}));
  EXPECT_TRUE(s.cars.empty());
  EXPECT_EQ(s.warm, 0);
}

TEST(SpawnTraffic, DespawnsFarFallenAndStuckCarsAndKeepsKeptOnes) {
  struct Case {
    const char* name;
    Vec3 at;
    std::uint8_t mode, kept, reserved;
    float v, along;  // along the 100 m lane
    bool stays;
  };
  const std::vector<Case> cases = {
      {"near", {300, 0, 330}, mode_ambient, 0, 0, 5, 10, true},
      {"beyond the unseen radius", {300, 0, 220}, mode_ambient, 0, 0, 5, 10, false},
      {"far but in view", {300, 0, 500}, mode_ambient, 0, 0, 5, 10, true},
      {"kept police far away", {300, 0, -900}, mode_police, 1, 0, 5, 10, true},
      {"kept parked 601 m", {300, 0, -301}, mode_placed, 1, 0, 5, 10, false},
      {"kept parked 601 m, reserved", {300, 0, -301}, mode_placed, 1, 1, 5, 10, true},
      {"parked 601 m, reserved, not kept", {300, 0, 901}, mode_placed, 0, 1, 5, 10, false},
      {"parked near, not kept", {300, 0, 340}, mode_placed, 0, 0, 5, 10, true},
      {"at y -100", {300, -100, 330}, mode_ambient, 0, 0, 5, 10, true},
      {"below y -100", {300, -100.5f, 330}, mode_ambient, 0, 0, 5, 10, false},
      {"stuck at its route's end", {300, 0, 290}, mode_ambient, 0, 0, 0, 99.5f, false},
      {"stopped with road left", {300, 0, 290}, mode_ambient, 0, 0, 0, 50, true},
      {"stuck but in view", {300, 0, 330}, mode_ambient, 0, 0, 0, 99.5f, true},
  };
  TrafficSettings off = ambient_settings();
  off.on = 0;  // no spawning: only the removals act
  const auto graph = city();
  SegmentId lane = 0;
  while (!std::holds_alternative<Lane>(graph->segments[lane].kind)) ++lane;
  for (const auto& c : cases) {
    TrafficState s = state_on(graph, off);
    add_traffic_model(s, car_model("saloon"));
    TrafficCar car = car_at(s, c.at, {lane}, c.along);
    car.mode = c.mode;
    car.kept = c.kept;
    car.reserved = c.reserved;
    car.v = c.v;
    s.cars.push_back(std::move(car));
    spawn_traffic(s, looking({300, 0, 300}, {0, 0, 1}));
    EXPECT_EQ(s.cars.size(), c.stays ? 1u : 0u) << c.name;
    EXPECT_EQ(count_kind(s, 4), c.stays ? 0u : 1u) << c.name;
  }
}

TEST(SpawnTraffic, RemovesSurplusCarsFarthestFirstAndSparesThoseInView) {
  TrafficSettings off = ambient_settings();
  off.on = 0;
  TrafficState s = state_on(city(), off);
  add_traffic_model(s, car_model("saloon"));
  s.cars_per_focus = 2;
  const TrafficStepInput in = looking({300, 0, 300}, {0, 0, 1});
  // Behind the viewer, out of view, inside the unseen radius.
  for (const Vec3 at : {Vec3{300, 0, 250}, Vec3{300, 0, 240}, Vec3{360, 0, 300}, Vec3{310, 0, 280}})
    s.cars.push_back(car_at(s, at, {0}, 10));
  // In view, farther than all of them.
  s.cars.push_back(car_at(s, {300, 0, 400}, {0}, 10));
  const CarId nearest_behind = s.cars[0].id, tie_first = s.cars[1].id, tie_later = s.cars[2].id;
  const CarId in_view = s.cars[4].id;
  spawn_traffic(s, in);
  // Three go: 60 m twice (the later car first, then the earlier), then 50 m; the car in view
  // stays although it is the farthest.
  ASSERT_EQ(s.cars.size(), 2u);
  std::vector<std::uint32_t> removed;
  for (const TrafficEvent& e : s.events) removed.push_back(e.id);
  EXPECT_EQ(removed, (std::vector<std::uint32_t>{tie_later.value, tie_first.value, nearest_behind.value}));
  EXPECT_TRUE(std::ranges::any_of(s.cars, [&](const TrafficCar& c) { return c.id == in_view; }));
  // All left in view: nothing more goes.
  s.cars_per_focus = 0;
  s.events.clear();
  std::get<LanePoint>(s.cars[0].motion).pose.position = {300, 0, 350};
  std::get<LanePoint>(s.cars[1].motion).pose.position = {300, 0, 360};
  spawn_traffic(s, in);
  EXPECT_EQ(s.cars.size(), 2u);
}

TEST(SpawnTraffic, InLevelModeScattersCarsOutOfView) {
  TrafficState s = state_on(city());  // level mode: scatter on
  add_traffic_model(s, car_model("saloon", 60));
  s.extra_model_names = {"saloon"};
  s.warm = 1;
  // Near the city's northern edge, looking out of it: no lane lies far ahead in view.
  const TrafficStepInput in = looking({300, 0, 520}, {0, 0, 1});
  for (int i = 0; i < 20; ++i) spawn_traffic(s, in);
  std::size_t near = 0;
  for (const TrafficCar& car : s.cars) {
    const Vec3 p = car_origin(car);
    if (flat(p, in.focus_position) > 90) continue;  // the lane pass places only beyond 150 m
    near += 1;
    EXPECT_GE(flat(p, in.focus_position), 24.0f);
    EXPECT_LE(view_dot(in, p + Vec3{0, 0.8f, 0}), 0.342f) << p.x << " " << p.z;
  }
  EXPECT_GT(near, 0u);
}

TEST(SpawnTraffic, WithLaneRulesLanesTheirCarsMustLeaveTakeNone) {
  // Two lanes side by side run into a junction whose only exit lies 3.5 m to the side of both:
  // their cars must change lane at once. With the lane rules they take no car, without them
  // they take some; the lanes of the loop beyond are filled the same either way.
  testkit::world::RoadNetworkBuilder b;
  const auto a = b.node(0, 0), j = b.node(20000, 0), e = b.node(40000, 0);
  const auto f = b.node(40000, -20000), g = b.node(0, -20000);
  b.link(testkit::world::between(a, j));
  b.link(testkit::world::between(j, e).with_offset(350));
  b.link(testkit::world::between(a, j).with_offset(-350));
  b.link(testkit::world::between(e, f));
  b.link(testkit::world::between(f, g));
  b.link(testkit::world::between(g, a));
  const auto graph = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
  ASSERT_TRUE(lane_must_shift(*graph, graph->lane_by_link.at(0)));
  ASSERT_TRUE(lane_must_shift(*graph, graph->lane_by_link.at(2)));
  const auto spawned = [&](std::uint8_t lane_logic) {
    TrafficState s = state_on(graph, ambient_settings());
    add_traffic_model(s, car_model("saloon", 40));
    s.extra_model_names = {"saloon"};
    s.lane_logic = lane_logic;
    spawn_traffic(s, looking({100, 0, 40}, {0, 0, -1}));
    std::map<SegmentId, std::size_t> per_lane;
    for (const TrafficCar& car : s.cars) ++per_lane[car.route.front()];
    return per_lane;
  };
  const auto on_must = [&](const std::map<SegmentId, std::size_t>& per_lane) {
    std::size_t n = 0;
    for (const auto& [lane, cars] : per_lane) n += lane_must_shift(*graph, lane) ? cars : 0;
    return n;
  };
  const std::map<SegmentId, std::size_t> with_rules = spawned(1);
  std::map<SegmentId, std::size_t> without = spawned(0);
  EXPECT_EQ(on_must(with_rules), 0u);
  EXPECT_GT(on_must(without), 0u);
  std::erase_if(without, [&](const auto& entry) { return lane_must_shift(*graph, entry.first); });
  EXPECT_FALSE(with_rules.empty());
  EXPECT_EQ(with_rules, without);
}

TEST(SpawnGap, DrawsTheRoomAndScalesItForTheLane) {
  TrafficState s = state_on(straight_street());
  RoadSegment lane;
  lane.speed_limit = 14;
  std::set<float> tight;
  for (int i = 0; i < 200; ++i) {
    const float g = spawn_gap(s, lane, 30);
    EXPECT_TRUE(g == 10.0f / s.density_factor || g == 40.0f / s.density_factor) << g;
    tight.insert(g);
  }
  EXPECT_EQ(tight.size(), 2u);
  for (int i = 0; i < 200; ++i) {
    const float g = spawn_gap(s, lane, 55) * s.density_factor;
    EXPECT_TRUE(g == 10.0f || (g >= 40.0f && g <= 55.0f)) << g;
  }
  lane.flags = 0x10;
  for (int i = 0; i < 50; ++i) {
    const float g = spawn_gap(s, lane, 30) * s.density_factor;
    EXPECT_TRUE(std::fabs(g - 30) < 1e-3f || std::fabs(g - 120) < 1e-3f) << g;
  }
  lane.flags = 0;
  lane.density = 2;
  for (int i = 0; i < 100; ++i) EXPECT_GE(spawn_gap(s, lane, 30), 14.0f);
}

TEST(ViewTests, OneFocusPointHasNoRangeAndSeveralNeedTheSeenRadius) {
  TrafficState s = state_on(city(), ambient_settings());
  add_traffic_model(s, car_model("saloon"));
  set_focus_points(s, looking({0, 0, 0}, {0, 0, 1}));
  EXPECT_TRUE(place_in_view(s, 0, 0, {0, 1.7f, 1000}));
  const Vec3 wide{2144.5f, 1.7f, 1000};  // 65 degrees off the view: outside 60, inside 70
  EXPECT_FALSE(place_in_view(s, 0, 0, wide));
  TrafficCar car = car_at(s, wide, {0}, 0);
  EXPECT_TRUE(car_in_view(s, car));
  const FocusPoint other{1, {5000, 1.7f, 0}, {0, 0, 1}, 7, {5000, 0, 0}};
  TrafficStepInput two = looking({0, 0, 0}, {0, 0, 1});
  two.focus_others = std::span(&other, 1);
  set_focus_points(s, two);
  EXPECT_FALSE(place_in_view(s, 0, 0, {0, 1.7f, 1000}));  // beyond 250 m of every viewer
  EXPECT_TRUE(place_in_view(s, 0, 0, {0, 1.7f, 200}));
  TrafficStepInput blind;
  set_focus_points(s, blind);
  EXPECT_TRUE(place_in_view(s, 0, 0, {0, 0, -50}));  // nobody has a view: count it as seen
}

TEST(SpawnPointSeen, AWallHidesTheCarAndABlindFocusInRangeSeesAll) {
  TrafficState s = state_on(city(), ambient_settings());
  set_focus_points(s, looking({0, 0, 0}, {0, 0, 1}));
  const testkit::sim::FakeFrameCollision open({});
  const testkit::sim::FakeFrameCollision wall({
      {{-50, -10, 20}, {50, -10, 20}, {0, 40, 20}, testkit::sim::FakeKind::wall},
  });
  EXPECT_TRUE(spawn_point_seen(s, &open, {0, 0, 40}, 1, 0));
  EXPECT_FALSE(spawn_point_seen(s, &wall, {0, 0, 40}, 1, 0));
  EXPECT_FALSE(spawn_point_seen(s, &open, {0, 0, -40}, 1, 0));  // behind the viewer
  EXPECT_FALSE(spawn_point_seen(s, &open, {0, 0, 400}, 1, 0));  // beyond 250 m
  set_focus_points(s, TrafficStepInput{});
  EXPECT_TRUE(spawn_point_seen(s, &wall, {0, 0, -40}, 0, 0));
}

TEST(TrySpawnAt, KeepsEightMetresFromCarsAndStopsAtTheTarget) {
  TrafficState s = state_on(straight_street(), ambient_settings());
  add_traffic_model(s, car_model("saloon"));
  const TrafficStepInput in = looking({100, 0, -100}, {0, 0, -1});
  set_focus_points(s, in);
  const SegmentId lane = s.road_graph->lane_by_link.at(0);
  const std::vector<std::uint64_t> models = {0};
  const Vec3 at = segment_point_at(s.road_graph->segments[lane], 100).point;
  TrafficCar parked = car_at(s, at + Vec3{7.9f, 0, 0}, {lane}, 107.9f);
  s.cars.push_back(std::move(parked));
  SpawnBudget budget{5, 0, {}, 20};
  EXPECT_EQ(try_spawn_at(s, models, *s.road_graph, lane, 100, {}, budget, in).kind, SpawnOutcome::Kind::blocked);
  std::get<LanePoint>(s.cars[0].motion).pose.position = at + Vec3{8.0f, 0, 0};
  const SpawnOutcome made = try_spawn_at(s, models, *s.road_graph, lane, 100, {}, budget, in);
  EXPECT_EQ(made.kind, SpawnOutcome::Kind::spawned);
  EXPECT_EQ(budget.ambient, 1u);
  EXPECT_EQ(s.cars.size(), 2u);
  // Within the clearance of the focus point, and then with the budget full.
  EXPECT_EQ(try_spawn_at(s, models, *s.road_graph, lane, 190, {}, budget, looking({100, 0, -15}, {0, 0, -1})).kind,
            SpawnOutcome::Kind::spawned);
  budget.clearance = 200;
  EXPECT_EQ(try_spawn_at(s, models, *s.road_graph, lane, 50, {}, budget, in).kind, SpawnOutcome::Kind::blocked);
  budget.ambient = 5;
  EXPECT_EQ(try_spawn_at(s, models, *s.road_graph, lane, 50, {}, budget, in).kind, SpawnOutcome::Kind::full);
  // A no-spawn zone and a vehicle of the input block too.
  budget = {9, 0, {}, 20};
  s.no_spawn_zones.push_back({at.x - 60, at.y, at.z, 5});
  EXPECT_EQ(try_spawn_at(s, models, *s.road_graph, lane, 40, {}, budget, in).kind, SpawnOutcome::Kind::blocked);
  TrafficStepInput with_vehicle = in;
  const Obstacle van{at - Vec3{30, 0, 0}, {}, 2, 1, 0};
  with_vehicle.obstacles = std::span(&van, 1);
  EXPECT_EQ(try_spawn_at(s, models, *s.road_graph, lane, 73, {}, budget, with_vehicle).kind,
            SpawnOutcome::Kind::blocked);
  // A focus point that has its share of cars takes no more; one short takes one and counts it.
  ASSERT_GT(s.cars_per_focus, 0u);
  SpawnBudget shared{9, 0, {s.cars_per_focus}, 20};
  EXPECT_EQ(try_spawn_at(s, models, *s.road_graph, lane, 150, {}, shared, in).kind, SpawnOutcome::Kind::blocked);
  shared.focus_counts = {s.cars_per_focus - 1};
  EXPECT_EQ(try_spawn_at(s, models, *s.road_graph, lane, 150, {}, shared, in).kind, SpawnOutcome::Kind::spawned);
  EXPECT_EQ(shared.focus_counts[0], s.cars_per_focus);
}

}  // namespace
}  // namespace brenvik::game::traffic

namespace brenvik::game::traffic {
namespace {

TEST(FocusQuestions, ShortListsAnswerAsTheGridDoes) {
  TrafficState s = state_on(city(), ambient_settings());
  core::XorShift64Star rng = core::XorShift64Star::seeded(77);
  std::vector<FocusPoint> others;
  for (std::uint32_t i = 0; i < 7; ++i) {
    const Vec3 at{rng.uniform(-400, 400), 0, rng.uniform(-400, 400)};
    const float a = rng.uniform(0, 6.2831855f);
    others.push_back({i % 3 == 0 ? 0u : 1u, at + Vec3{0, 1.7f, 0}, {std::sin(a), 0, std::cos(a)}, i + 1, at});
  }
  others.push_back({1, {}, {0, 0, 1}, 9, {std::numeric_limits<float>::quiet_NaN(), 0, 0}});
  TrafficStepInput in = looking({10, 0, 20}, {1, 0, 0});
  in.focus_others = others;
  set_focus_points(s, in);
  ASSERT_TRUE(s.focus_grid);
  const FocusSet grid = focus_set(s);
  for (int i = 0; i < 2000; ++i) {
    const Vec3 p{rng.uniform(-600, 600), rng.uniform(0, 3), rng.uniform(-600, 600)};
    const auto n = grid_nearest(*s.focus_grid, p);
    ASSERT_TRUE(n);
    EXPECT_EQ(nearest_focus_index(s, p), n->index);
    EXPECT_EQ(nearest_focus_distance(s, p), n->distance);
    const NearestFocus both = nearest_focus(s, p);
    EXPECT_EQ(both.index, n->index);
    EXPECT_EQ(both.distance, n->distance);
    EXPECT_EQ(place_in_view(s, 0, 0, p), focus_in_view_60(grid, p, s.despawn_radius_seen));
  }
  // Two points at the same distance: the grid's order decides.
  const Vec3 between{0, 0, 300};
  std::vector<FocusPoint> pair = {{0, {}, {}, 1, {-50, 0, 300}}, {0, {}, {}, 2, {50, 0, 300}},
                                  {0, {}, {}, 3, {900, 0, 0}},   {0, {}, {}, 4, {-900, 0, 0}}};
  in = looking({0, 0, -900}, {0, 0, 1});
  in.focus_others = pair;
  set_focus_points(s, in);
  EXPECT_EQ(nearest_focus_index(s, between), grid_nearest(*s.focus_grid, between)->index);
  EXPECT_EQ(nearest_focus(s, between).index, grid_nearest(*s.focus_grid, between)->index);
  EXPECT_EQ(nearest_focus(s, between).distance, nearest_focus_distance(s, between));
}

// Every lane that has a place whose middle lies at the far spawn distance or beyond may open
// (the lane pass asks the places of those only), for crowds of one to forty focus points.
TEST(LaneMayOpen, HoldsForEveryLaneWithAPlaceAtTheFarSpawnDistance) {
  const auto graph = city();
  TrafficState s = state_on(graph, ambient_settings());
  s.warm = 1;
  core::XorShift64Star rng = core::XorShift64Star::seeded(91);
  std::size_t closed = 0, open = 0;
  for (int round = 0; round < 24; ++round) {
    const float spread = 20.0f + 15.0f * static_cast<float>(round);
    TrafficStepInput in = looking({rng.uniform(0, 600), 0, rng.uniform(0, 600)}, {0, 0, 1});
    std::vector<FocusPoint> others;
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(round % 8) * 5; ++i) {
      const Vec3 at = in.focus_position + Vec3{rng.uniform(-spread, spread), 0, rng.uniform(-spread, spread)};
      others.push_back({0, {}, {}, i + 2, at});
    }
    in.focus_others = others;
    set_focus_points(s, in);
    // The city's lanes, and straight ones of one piece across the crowd's surroundings.
    std::vector<RoadSegment> lanes;
    for (const RoadSegment& lane : graph->segments)
      if (std::holds_alternative<Lane>(lane.kind)) lanes.push_back(lane);
    for (int i = 0; i < 60; ++i) {
      const Vec3 a = in.focus_position + Vec3{rng.uniform(-300, 300), 0, rng.uniform(-300, 300)};
      const Vec3 b = a + Vec3{rng.uniform(-300, 300), 0, rng.uniform(-300, 300)};
      RoadSegment lane;
      lane.points = {a, b};
      lane.length = flat(a, b);
      lane.lengths = {0, lane.length};
      lanes.push_back(lane);
    }
    for (const RoadSegment& lane : lanes) {
      const std::size_t n = !lane.tiles.empty() ? lane.tiles.size()
                                                : std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(lane.length / 20)));
      bool far = false;
      for (std::size_t k = 0; k < n; ++k) {
        const float start = static_cast<float>(k) * lane.length / static_cast<float>(n);
        const float end = static_cast<float>(k + 1) * lane.length / static_cast<float>(n);
        far = far || nearest_focus(s, segment_point_at(lane, (start + end) / 2).point).distance >= s.far_spawn_distance;
      }
      const bool may = lane_may_open(s, lane);
      if (far) {
        EXPECT_TRUE(may) << "round " << round;
      }
      (may ? open : closed) += 1;
    }
  }
  EXPECT_GT(closed, 100u);  // lanes wholly near the crowd were skipped
  EXPECT_GT(open, 100u);
  s.warm = 0;  // before warm-up a place opens near the focus too
  EXPECT_TRUE(lane_may_open(s, graph->segments[0]));
}

}  // namespace
}  // namespace brenvik::game::traffic

namespace brenvik::game::traffic {
namespace {

TEST(SpawnTraffic, WithoutARoadGraphFarCarsStillGoAndNothingIsPlaced) {
  TrafficState s = state_on(nullptr, ambient_settings());
  add_traffic_model(s, car_model("saloon"));
  s.extra_model_names = {"saloon"};
  s.cars.push_back(car_at(s, {0, 0, -50}, {0}, 10));
  s.cars.push_back(car_at(s, {0, 0, -500}, {0}, 10));
  const CarId near = s.cars[0].id;
  spawn_traffic(s, looking({0, 0, 0}, {0, 0, 1}));
  ASSERT_EQ(s.cars.size(), 1u);
  EXPECT_EQ(s.cars[0].id, near);
  EXPECT_EQ(count_kind(s, 3), 0u);
}

// The crowd along x answers as the walks of every car and obstacle: points around records at just
// under and just over eight metres on each axis and in space, and cars filed as the state gains
// them; then whole runs of places tried with the crowd and with the walks come out the same.
TEST(TrySpawnAt, TheCrowdAlongXAnswersAsTheWalksOfEveryCarAndObstacle) {
  const auto make = [] {
    TrafficState s = state_on(straight_street(), ambient_settings());
    add_traffic_model(s, car_model("saloon"));
    return s;
  };
  TrafficState s = make();
  const SegmentId lane = s.road_graph->lane_by_link.at(0);
  const RoadSegment& segment = s.road_graph->segments[lane];
  core::XorShift64Star rng(5);
  const auto around = [&](const Vec3& at) {
    const float r = 8 + (rng.uniform() - 0.5f) * (rng.index_below(2) == 0 ? 1e-5f : 4.0f);
    const std::uint64_t axis = rng.index_below(4);
    const float sign = rng.index_below(2) == 0 ? 1.0f : -1.0f;
    if (axis == 0) return at + Vec3{sign * r, 0, 0};
    if (axis == 1) return at + Vec3{0, sign * r, 0};
    if (axis == 2) return at + Vec3{0, 0, sign * r};
    return at + Vec3{sign * r * 0.6f, 0.3f, r * 0.8f};
  };
  std::vector<Obstacle> obstacles;
  for (int i = 0; i < 30; ++i) {
    const float along = 200 * rng.uniform();
    const Vec3 at = segment_point_at(segment, along).point + Vec3{20 * rng.uniform() - 10, 0, 0};
    s.cars.push_back(car_at(s, at, {lane}, along));
    obstacles.push_back({around(at), {}, 2, 1, 0});
  }
  obstacles.push_back({{std::numeric_limits<float>::quiet_NaN(), 0, 0}, {}, 2, 1, 0});
  const auto walked = [](const auto& records, const Vec3& p, auto&& at) {
    return std::ranges::any_of(records, [&](const auto& r) { return distance(at(r), p) < 8.0f; });
  };
  SpawnCrowd crowd;
  crowd.build(s, obstacles);
  std::size_t near_cars = 0, near_obstacles = 0, asked = 0;
  for (int round = 0; round < 2; ++round) {
    for (int q = 0; q < 600; ++q) {
      const Vec3 p = q % 3 == 0 ? around(car_origin(s.cars[rng.index_below(s.cars.size())]))
                     : q % 3 == 1 ? around(obstacles[rng.index_below(30)].position)
                                  : segment_point_at(segment, 200 * rng.uniform()).point;
      const bool car = walked(s.cars, p, [](const TrafficCar& c) { return car_origin(c); });
      const bool obstacle = walked(obstacles, p, [](const Obstacle& o) { return o.position; });
      ASSERT_EQ(crowd.car_within(p, 8.0f), car) << q;
      ASSERT_EQ(crowd.obstacle_within(p, 8.0f), obstacle) << q;
      near_cars += car;
      near_obstacles += obstacle;
      ++asked;
    }
    // Cars the state gains are filed at the next filing.
    for (int i = 0; i < 10; ++i) {
      const float along = 200 * rng.uniform();
      s.cars.push_back(car_at(s, segment_point_at(segment, along).point, {lane}, along));
    }
    crowd.file_new_cars(s);
  }
  EXPECT_GT(near_cars, 300u);
  EXPECT_GT(near_obstacles, 200u);
  EXPECT_LT(near_cars + near_obstacles, 2 * asked - 300);
  const Vec3 nowhere{std::numeric_limits<float>::quiet_NaN(), 0, 0};
  EXPECT_FALSE(crowd.car_within(nowhere, 8.0f));
  EXPECT_FALSE(crowd.obstacle_within(nowhere, 8.0f));

  // Places tried in turn along the lane, cars spawned among them: the same outcomes.
  TrafficState plain = make(), fast = make();
  for (TrafficState* state : {&plain, &fast})
    for (std::size_t i = 0; i < 6; ++i) state->cars.push_back(car_at(*state, car_origin(s.cars[i]), {lane}, s.cars[i].s));
  TrafficStepInput in = looking({100, 0, -100}, {0, 0, -1});
  in.obstacles = std::span(obstacles).subspan(6, 6);
  set_focus_points(plain, in);
  set_focus_points(fast, in);
  SpawnCrowd fast_crowd;
  fast_crowd.build(fast, in.obstacles);
  SpawnBudget plain_budget{60, 0, {}, 20}, fast_budget{60, 0, {}, 20, &fast_crowd};
  const std::vector<std::uint64_t> models = {0};
  std::size_t spawned = 0;
  std::size_t blocked = 0;
  for (float along = 0; along < 200; along += 0.7f) {
    const SpawnOutcome a = try_spawn_at(plain, models, *plain.road_graph, lane, along, {}, plain_budget, in);
    const SpawnOutcome b = try_spawn_at(fast, models, *fast.road_graph, lane, along, {}, fast_budget, in);
    ASSERT_EQ(a.kind, b.kind) << along;
    ASSERT_EQ(a.model, b.model);
    ASSERT_EQ(a.paint_index, b.paint_index);
    spawned += a.kind == SpawnOutcome::Kind::spawned;
    blocked += a.kind == SpawnOutcome::Kind::blocked;
  }
  EXPECT_EQ(plain.cars.size(), fast.cars.size());
  EXPECT_GE(spawned, 1u);
  EXPECT_GT(blocked, 100u);
}

}  // namespace
}  // namespace brenvik::game::traffic
