#include "brenvik/game/traffic/riders/rider_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/traffic/decide/signals.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/lanes/exit_choice.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::world::between;
constexpr float dt = 1.0f / 120.0f;

RiderSettings settings() {
  RiderSettings rs;
  rs.model = "bike";
  rs.wheel_radius = 0.34f;
  rs.wheelbase = 1.05f;
  rs.half_length = 0.9f;
  rs.gear_ratio = 2.5f;
  return rs;
}

// A road north from the origin of `links` links of 100 m; the first link's lights as given.
struct Road {
  std::shared_ptr<RoadGraph> graph;
  TrafficState s;
  TrafficStepInput input;
  JunctionMarks marks;
  explicit Road(int links = 1, std::uint8_t lights = 0)
      : graph(make(links, lights)), s(new_traffic_state({}, graph, std::nullopt, 600, 24301)) {
    s.rider_settings = settings();
    TrafficModel m;
    m.name = "saloon";
    m.min_x = -0.9f, m.max_x = 0.9f, m.min_y = 0, m.max_y = 1.4f, m.min_z = -2.2f, m.max_z = 2.2f;
    m.max_accel = 2;
    add_traffic_model(s, m);
  }
  static std::shared_ptr<RoadGraph> make(int links, std::uint8_t lights) {
    testkit::world::RoadNetworkBuilder b;
    std::uint32_t prev = b.node(0, 0);
    for (int i = 1; i <= links; ++i) {
      const std::uint32_t next = b.node(0, 10000.0 * i);
      b.link(between(prev, next).with_lights(i == 1 ? lights : 0));
      prev = next;
    }
    return std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
  }
  SegmentId lane(std::uint32_t link) const { return graph->lane_by_link.at(link); }
  TrafficRider& add_rider(float along, float v, float desired, std::uint32_t link = 0) {
    TrafficRider r;
    r.id = static_cast<std::uint32_t>(s.riders.size() + 1);
    r.path = {lane(link)};
    r.s = along;
    r.v = v;
    r.desired_speed = desired;
    r.offset = 1.0f;
    const SegmentPlace p = segment_frame_at(graph->segments[r.path[0]], along);
    r.position = p.point + Vec3{1, 0, 0};  // the rider side of a northbound lane is +x
    r.direction = {0, 0, 1};
    s.riders.push_back(r);
    return s.riders.back();
  }
  std::size_t add_car(float along, float v, float x, std::uint32_t link = 0) {
    TrafficCar car = new_traffic_car(s, CarId{static_cast<std::uint32_t>(s.cars.size() + 1)}, 0, 0, mode_ambient,
                                     order::None{}, {lane(link)}, along);
    car.v = v;
    move_car_on_lane(car, *graph, car_axles(s.models[0]), 0, 0, 1, false);
    std::get<LanePoint>(car.motion).pose.position.x = x;
    s.cars.push_back(std::move(car));
    return s.cars.size() - 1;
  }
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      build_junction_marks(*graph, s.cars, s.riders, marks);
      rider_step(s, input, marks);
    }
  }
};

TEST(RiderStep, RidesUpToItsDesiredSpeedAlongItsOffsetLine) {
  Road road(3);
  road.add_rider(0, 0, 5);
  road.step(1200);
  const TrafficRider& r = road.s.riders[0];
  EXPECT_NEAR(r.v, 5.0f, 0.05f);
  EXPECT_NEAR(r.position.x, 1.0f, 1e-3f);  // a metre to the rider side of the lane line
  EXPECT_NEAR(r.velocity.z, r.v, 0.05f);
  EXPECT_EQ(r.direction, (Vec3{0, 0, 1}));
  EXPECT_GE(r.wheel_angle, 0.0f);
  EXPECT_LT(r.wheel_angle, 2 * std::numbers::pi_v<float>);
  EXPECT_EQ(r.pedalling, 1);  // holding its speed: the acceleration is about 0, above -0.25
  EXPECT_EQ(r.braking, 0);
  EXPECT_GT(r.crank_angle, 0.0f);
  EXPECT_LT(r.crank_angle, 2 * std::numbers::pi_v<float>);
}

TEST(RiderStep, ExtendsItsPathAheadWithinItsBounds) {
  Road road(40);
  TrafficRider& r = road.add_rider(10, 6, 6);
  auto probe = road.s.rng;
  road.step();
  // Horizon 25 + 18 + 12 = 55 m: the path reaches past it, one draw per added segment.
  float total = 0;
  for (SegmentId id : r.path) total += road.graph->segments[id].length;
  EXPECT_GE(total - r.s, 55.0f);
  EXPECT_LE(r.path.size(), max_rider_path);
  for (std::size_t i = 1; i < r.path.size(); ++i) {
    const auto& next = road.graph->segments[r.path[i - 1]].next;
    EXPECT_NE(std::find(next.begin(), next.end(), r.path[i]), next.end()) << i;
  }
  for (std::size_t i = 1; i < r.path.size(); ++i) probe.next();
  EXPECT_EQ(road.s.rng.next(), probe.next());
  // A fast rider's horizon is capped by the path length bound.
  r.v = 400;
  road.step();
  EXPECT_EQ(r.path.size(), max_rider_path);
}

TEST(RiderStep, StopsAtTheEndOfADeadEndPath) {
  Road road(1);
  road.add_rider(60, 5, 5);
  road.step(120 * 40);
  const TrafficRider& r = road.s.riders[0];
  EXPECT_EQ(r.v, 0.0f);
  const float length = road.graph->segments[r.path.back()].length;
  EXPECT_LE(r.s, length);
  EXPECT_GT(r.s, length - 2.0f);
  EXPECT_FLOAT_EQ(r.foot_down, 1.0f);  // standing with a foot down
  EXPECT_EQ(r.foot_side, road.graph->oncoming_on_minus ? 1.0f : -1.0f);
}

TEST(RiderStep, PassesAStandingCarThatLeavesRoomAndStopsBehindOneThatDoesNot) {
  struct Case {
    float pass_offset;
    bool passes;
  } cases[] = {{-0.7f, true}, {-1.2f, false}};
  for (const auto& c : cases) {
    Road road(3);
    road.add_rider(0, 4, 4);
    // Car lateral position lambda = p + half width + 0.8 on the rider's axis (+x).
    road.add_car(30, 0, c.pass_offset + 0.9f + 0.8f);
    float slowest_offset_step = 0;
    float fastest = 0;
    float last = road.s.riders[0].offset;
    for (int i = 0; i < 120 * 12; ++i) {
      road.step();
      const TrafficRider& r = road.s.riders[0];
      slowest_offset_step = std::fmax(slowest_offset_step, std::fabs(r.offset - last));
      last = r.offset;
      if (r.s > 20 && r.s < 40) fastest = std::fmax(fastest, r.v);
    }
    const TrafficRider& r = road.s.riders[0];
    if (c.passes) {
      EXPECT_GT(r.s, 40.0f) << "passed the car";
      EXPECT_LE(slowest_offset_step, 0.005f + 1e-6f);
      EXPECT_LE(fastest, 4.0f + 1e-3f);
    } else {
      EXPECT_LT(r.s, 30.0f - 2.2f - 0.9f) << "stopped behind the car";
      EXPECT_GT(r.s, 30.0f - 2.2f - 0.9f - 2.5f) << "about 1.5 m behind";
      EXPECT_LT(r.v, 0.05f);
    }
  }
}

TEST(RiderStep, FollowsAMovingCarAndObstaclesButIgnoresItsOwnKind) {
  Road road(3);
  road.add_rider(0, 5, 6);
  road.add_car(12, 1.0f, 1.0f);  // a slow car on the rider's line
  road.step(120 * 5);
  EXPECT_LT(road.s.riders[0].v, 2.0f);

  Road own(3);
  own.add_rider(0, 5, 6);
  const Obstacle rider_like{{1, 0, 10}, {}, 0.9f, 0.3f, 3};
  own.input.obstacles = std::span<const Obstacle>(&rider_like, 1);
  own.step(120 * 3);
  EXPECT_GT(own.s.riders[0].s, 15.0f);  // went through it

  Road target(3);
  target.add_rider(0, 5, 6);
  const Obstacle on_foot{{1, 0, 12}, {}, 0.3f, 0.3f, 1};
  target.input.obstacles = std::span<const Obstacle>(&on_foot, 1);
  target.step(120 * 8);
  EXPECT_LT(target.s.riders[0].s, 12.0f - 0.9f - 0.3f);
  EXPECT_LT(target.s.riders[0].v, 0.05f);
}

TEST(RiderStep, ALongStandingCarCountsByItsLengthWhereverItsCentreLies) {
  // A 32 m car whose centre lies farther ahead than the reach grown by an ordinary car: its rear
  // is in the rider's way all the same. The rider slows for it as for the same car's rear drawn
  // as a short car, and the far ordinary car alone changes nothing.
  const auto speed_after = [](std::optional<float> long_car_at, std::optional<float> short_car_at) {
    Road road(3);
    TrafficModel trailer = road.s.models[0];
    trailer.name = "trailer";
    trailer.min_z = -16, trailer.max_z = 16;
    add_traffic_model(road.s, trailer);
    road.add_rider(20, 5, 5);
    if (short_car_at) road.add_car(*short_car_at, 0, 1.0f);
    if (long_car_at) {
      const std::size_t k = road.add_car(*long_car_at, 0, 1.0f);
      road.s.cars[k].model = 1;
    }
    road.step(60);
    return road.s.riders[0].v;
  };
  const float free = speed_after(std::nullopt, std::nullopt);
  EXPECT_EQ(speed_after(std::nullopt, 66), free);
  const float behind_long = speed_after(66, std::nullopt);
  EXPECT_LT(behind_long, free - 0.1f);
}

TEST(RiderStep, AmongManyCarsEachRiderSlowsAsForTheCarThatSlowsItMost) {
  // Riders along 800 m of road among standing and moving cars, short and 32 m long, beside the
  // road, on it and far off. What each car does to a rider's acceleration is its own term, and
  // the rider keeps the smallest: one step among all the cars gives each rider the smallest
  // speed of the steps with one car each (and none), however the cars are looked up.
  struct RiderAt {
    float along, v, desired;
    std::uint32_t link;
  };
  struct CarAt {
    float v, x, z;
    bool trailer;
  };
  core::XorShift64Star rng{4242};
  std::vector<RiderAt> riders;
  for (int i = 0; i < 60; ++i)
    riders.push_back({95 * rng.uniform(), 8 * rng.uniform(), 3 + 5 * rng.uniform(), static_cast<std::uint32_t>(i % 8)});
  std::vector<CarAt> cars;
  for (int i = 0; i < 40; ++i)
    cars.push_back({i % 2 == 0 ? 0.0f : 10 * rng.uniform(), 9 * rng.uniform() - 4, 880 * rng.uniform() - 40, i % 5 == 0});
  // And cars about the end of a rider's look-ahead, where only the car's length can bring it in.
  for (int i = 0; i < 60; ++i) {
    const RiderAt& r = riders[i % riders.size()];
    const float reach = r.v * r.v / 3 + 12 + 2 * r.v;
    const bool trailer = i % 3 == 0;
    const float z = 100.0f * static_cast<float>(r.link) + r.along + reach + (trailer ? 20 : 6) * rng.uniform() - 4;
    cars.push_back({i % 2 == 0 ? 0.0f : 3 * rng.uniform(), 3 * rng.uniform() - 1, z, trailer});
  }
  const auto speeds = [&](std::span<const CarAt> with) {
    Road road(8);
    TrafficModel trailer = road.s.models[0];
    trailer.name = "trailer";
    trailer.min_z = -16, trailer.max_z = 16;
    add_traffic_model(road.s, trailer);
    for (const RiderAt& r : riders) road.add_rider(r.along, r.v, r.desired, r.link);
    for (const CarAt& c : with) {
      TrafficCar& car = road.s.cars[road.add_car(50, c.v, c.x)];
      std::get<LanePoint>(car.motion).pose.position.z = c.z;
      car.model = c.trailer ? 1 : 0;
    }
    // The marks of the riders alone, so that the cars change nothing but what a rider sees.
    build_junction_marks(*road.graph, {}, road.s.riders, road.marks);
    rider_step(road.s, road.input, road.marks);
    std::vector<float> v;
    for (const TrafficRider& r : road.s.riders) v.push_back(r.v);
    return v;
  };
  const std::vector<float> alone = speeds({});
  std::vector<float> slowest = alone;
  for (const CarAt& c : cars) {
    const std::vector<float> v = speeds(std::span(&c, 1));
    for (std::size_t i = 0; i < v.size(); ++i) slowest[i] = std::fmin(slowest[i], v[i]);
  }
  const std::vector<float> among = speeds(cars);
  ASSERT_EQ(among.size(), riders.size());
  std::size_t slowed = 0;
  for (std::size_t i = 0; i < among.size(); ++i) {
    EXPECT_EQ(among[i], slowest[i]) << "rider " << i;
    slowed += among[i] < alone[i] ? 1 : 0;
  }
  EXPECT_GT(slowed, 5u);  // the cars are near enough to matter
}

TEST(RiderStep, FollowsARiderAheadAndIgnoresOneComingTheOtherWay) {
  Road road(3);
  road.add_rider(0, 6, 6);
  TrafficRider& slow = road.add_rider(15, 1, 1);
  (void)slow;
  road.step(120 * 6);
  const float gap = road.s.riders[1].s - road.s.riders[0].s;
  EXPECT_GT(gap, 1.8f);
  EXPECT_LT(road.s.riders[0].v, 2.0f);

  // One step each against a rider 6 m ahead: going the same way it brakes, coming the other way
  // it is ignored.
  const auto speed_after_one_step = [](Vec3 direction) {
    Road other(3);
    other.add_rider(0, 6, 6);
    TrafficRider& ahead = other.add_rider(6, 0, 0);
    ahead.direction = direction;
    other.step();
    return other.s.riders[0].v;
  };
  EXPECT_LT(speed_after_one_step({0, 0, 1}), 6.0f - 0.04f);
  EXPECT_NEAR(speed_after_one_step({0, 0, -1}), 6.0f, 1e-3f);
  EXPECT_NEAR(speed_after_one_step({0.8f, 0, -0.6f}), 6.0f, 1e-3f);  // product -0.6
  EXPECT_NEAR(speed_after_one_step({0.866f, 0, -0.5f}), 6.0f, 1e-3f);  // exactly -0.5: still ignored
  EXPECT_LT(speed_after_one_step({0.9f, 0, -0.4f}), 6.0f - 0.04f);    // -0.4: followed
}

TEST(RiderStep, HoldsAtARedLightAndCommitsOnGreen) {
  // Lights of slot 0: green from 2 s to 12 s of the cycle.
  Road road(3, 1);
  ASSERT_EQ(signal_state_at(1, 50), SignalState::Red);
  ASSERT_EQ(signal_state_at(1, 5), SignalState::Green);
  road.s.clock = 50;
  TrafficRider& r = road.add_rider(80, 5, 5);
  road.step(120 * 30);  // the clock stands: red all along
  EXPECT_EQ(r.committed, 0);
  EXPECT_EQ(r.path[0], road.lane(0));
  EXPECT_LT(r.v, 0.05f);
  EXPECT_GT(r.waiting, 20.0f);
  road.s.clock = 5;
  road.step();
  EXPECT_EQ(r.committed, 1);
  EXPECT_EQ(r.waiting, 0.0f);
  ASSERT_GE(r.path.size(), 2u);
  EXPECT_TRUE(road.marks.is_marked(r.path[1]));
  road.step(120 * 10);
  EXPECT_NE(r.path[0], road.lane(0));  // rode on
}

TEST(RiderStep, OnGreenWaitsForAMarkedConflictUntilFifteenSeconds) {
  auto graph = std::make_shared<RoadGraph>(build_road_graph(
      testkit::world::read_network(testkit::world::street_grid(testkit::world::sample_city_streets()))));
  // A lane without lights whose first exit connector has conflicts.
  std::optional<std::pair<SegmentId, SegmentId>> pick;
  for (SegmentId id = 0; id < graph->segments.size() && !pick; ++id) {
    const RoadSegment& lane = graph->segments[id];
    if (!std::holds_alternative<Lane>(lane.kind) || lane.lights != 0 || lane.length < 30) continue;
    for (SegmentId exit : lane.next)
      if (!graph->segments[exit].conflicts.empty() && rider_can_use(*graph, graph->segments[exit].next.at(0))) {
        pick = {id, exit};
        break;
      }
  }
  ASSERT_TRUE(pick);
  const auto [lane, exit] = *pick;
  for (const float waiting : {14.9f, 15.1f}) {
    TrafficState s = new_traffic_state({}, graph, std::nullopt, 600, 24301);
    s.rider_settings = settings();
    TrafficRider r;
    r.id = 1;
    r.path = {lane, exit};
    r.s = graph->segments[lane].length - 2;
    r.offset = 1;
    r.waiting = waiting;
    r.direction = segment_frame_at(graph->segments[lane], r.s).direction;
    s.riders.push_back(r);
    JunctionMarks marks;
    build_junction_marks(*graph, s.cars, s.riders, marks);
    marks.mark(graph->segments[exit].conflicts.front());
    rider_step(s, TrafficStepInput{}, marks);
    EXPECT_EQ(s.riders[0].committed, waiting > 15 ? 1 : 0) << waiting;
    EXPECT_EQ(marks.is_marked(exit), waiting > 15) << waiting;
  }
}

TEST(RiderStep, PutsAFootDownAfterStandingAndFindsTheGround) {
  Road road(1);
  const auto floor = testkit::sim::flat_floor(0.3f);
  road.input.world = &floor;
  TrafficRider& r = road.add_rider(50, 0, 0);
  int steps = 0;
  while (r.foot_down < 1.0f && steps < 1000) {
    road.step();
    ++steps;
  }
  // 0.4 s below 0.3 m/s, then 48 steps of rise.
  EXPECT_NEAR(steps, 48 + 48, 2);
  EXPECT_FLOAT_EQ(r.position.y, 0.3f);
  EXPECT_GT(r.lean * r.foot_side, 0.0f);  // leaning onto the foot
}

TEST(RiderStep, AnAbsurdSpeedRunsToThePathsEndInOneStep) {
  Road road(2);
  road.add_rider(10, 1e30f, 1e30f);
  road.step();
  const TrafficRider& r = road.s.riders[0];
  EXPECT_EQ(r.v, 0.0f);  // it reached the end of its path and stopped there
  EXPECT_EQ(r.s, road.graph->segments[r.path.back()].length);
  EXPECT_EQ(r.path, (std::vector<SegmentId>{road.lane(1)}));  // over the junction onto the last lane
}

TEST(RiderStep, DoesNothingWithoutSettings) {
  Road road(3);
  road.add_rider(0, 5, 5);
  road.s.rider_settings.reset();
  const TrafficRider before = road.s.riders[0];
  road.step(10);
  EXPECT_EQ(road.s.riders[0], before);
}

// The cars near a rider found through cells filed by the cars' positions are those a walk of
// every car finds: a car standing near the far end of a fast rider's reach, and a physical car
// whose origin, where the rider sees it, lies 60 m behind the body's centre, where the cells
// file it.
TEST(RiderStep, FindsTheCarsNearItThroughTheCellsAsThroughAWalk) {
  const auto scene = [](bool with_cars) {
    auto road = std::make_unique<Road>(3);
    road->add_rider(5, 11, 11);
    road->add_rider(50, 3, 3, 1);
    if (!with_cars) return road;
    TrafficState& s = road->s;
    road->add_car(72, 0, 0);
    const std::size_t i = road->add_car(65, 0, 0, 1);
    const Vec3 origin = car_origin(s.cars[i]);
    make_car_physical(s, i);
    VehicleState& body = *std::get<Body>(s.cars[i].motion).state;
    body.params.cog_z = 60;
    body.position = origin + rotate(body.orientation, Vec3{body.params.centre_x, body.params.cog_height, body.params.cog_z});
    return road;
  };
  const auto alone = scene(false), with_cells = scene(true), walked = scene(true);
  const TrafficCar& body = with_cells->s.cars[1];
  ASSERT_TRUE(is_body(body));
  EXPECT_NEAR(car_origin(body).z, 165, 0.01f);
  EXPECT_NEAR(std::get<Body>(body.motion).state->position.z, 225, 0.01f);
  CarCells cells;
  for (int step = 0; step < 60; ++step) {
    for (Road* road : {alone.get(), with_cells.get(), walked.get()})
      build_junction_marks(*road->graph, road->s.cars, road->s.riders, road->marks);
    cells.build(with_cells->s.cars);
    rider_step(with_cells->s, with_cells->input, with_cells->marks, &cells);
    rider_step(walked->s, walked->input, walked->marks);
    rider_step(alone->s, alone->input, alone->marks);
    ASSERT_EQ(with_cells->s.riders, walked->s.riders) << step;
  }
  // Both cars made their riders slow down.
  for (std::size_t k = 0; k < 2; ++k) EXPECT_LT(with_cells->s.riders[k].v, alone->s.riders[k].v - 0.05f) << k;
}

// A standing car near the far edge of what the roll-out can see, in the cell north of the one
// its reach and the car's half length end in: the rider at z = 136.4 and 3 m/s looks 21 m ahead,
// its last sample there; the car's centre lies 3.1 m beyond that sample (within its half length,
// 2.2 m, and a metre) at z = 160.5, past the cell edge at 160. The cells must find it as the walk
// of every car does.
TEST(RiderStep, FindsACarBeyondItsReachInTheNextCellAsThroughAWalk) {
  const auto scene = [](bool with_car) {
    auto road = std::make_unique<Road>(3);
    road->add_rider(36.4f, 3, 3, 1);  // the second link starts at z = 100
    if (with_car) road->add_car(60.5f, 0, 1, 1);
    return road;
  };
  const auto alone = scene(false), with_cells = scene(true), walked = scene(true);
  ASSERT_EQ(car_origin(with_cells->s.cars[0]).z, 160.5f);
  CarCells cells;
  cells.build(with_cells->s.cars);
  for (Road* road : {alone.get(), with_cells.get(), walked.get()})
    build_junction_marks(*road->graph, road->s.cars, road->s.riders, road->marks);
  rider_step(with_cells->s, with_cells->input, with_cells->marks, &cells);
  rider_step(walked->s, walked->input, walked->marks);
  rider_step(alone->s, alone->input, alone->marks);
  EXPECT_NE(walked->s.riders[0], alone->s.riders[0]);  // the car is in the rider's way
  EXPECT_EQ(with_cells->s.riders[0], walked->s.riders[0]);
}

}  // namespace
}  // namespace brenvik::game::traffic
