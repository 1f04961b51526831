#include "brenvik/game/traffic/rollout/rollout.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/extend_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/drive/step_lists.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::world::between;

// Three straight lanes 300 m long: 0 north along x = 0, 1 north along x = 3.5 m, 2 south along
// x = -3.5 m. Cars 1.8 m wide and 4.4 m long (half-length 2.2 m), accelerating at 2 m/s^2.
struct Scene {
  std::shared_ptr<RoadGraph> g;
  TrafficState s;
  std::vector<SegmentCar> by_segment;
  CarCells cells;
  RidersByX riders_by_x;
  RidersByX obstacles_by_x;
  bool indexed = false;  // the lookup carries the riders' and obstacles' orders and the models' extents
  ObstacleScratch scratch;
  explicit Scene(bool lane_logic = true, std::shared_ptr<RoadGraph> roads = graph())
      : g(std::move(roads)), s(new_traffic_state({}, g, std::nullopt, 600, 24301)) {
    TrafficModel m;
    m.name = "saloon";
    m.min_x = -0.9f, m.max_x = 0.9f, m.min_z = -2.2f, m.max_z = 2.2f;
    m.max_accel = 2, m.cruise_speed = 12, m.top_speed = 50;
    add_traffic_model(s, m);
    s.lane_logic = lane_logic ? 1 : 0;
    s.curve_check = 0;
  }
  static std::shared_ptr<RoadGraph> graph() {
    testkit::world::RoadNetworkBuilder b;
    b.link(between(b.node(0, 0), b.node(0, 30000)));
    b.link(between(b.node(350, 0), b.node(350, 30000)));
    b.link(between(b.node(-350, 30000), b.node(-350, 0)));
    auto g = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
    for (auto& segment : g->segments) segment.speed_limit = 0;
    return g;
  }
  SegmentId lane(std::uint32_t link) const { return g->lane_by_link.at(link); }
  std::size_t add(std::uint32_t link, float along, float v, float lateral = 0, std::uint64_t model = 0) {
    TrafficCar car = new_traffic_car(s, CarId{static_cast<std::uint32_t>(s.cars.size() + 1)}, model, 0, mode_ambient,
                                     order::None{}, {lane(link)}, along);
    car.v = v;
    car.lateral = lateral;
    car.decision_distance = 4;  // s0 = 2 m
    move_car_on_lane(car, *g, car_axles(s.models[model]), 0, 0, 1, false);
    s.cars.push_back(std::move(car));
    return s.cars.size() - 1;
  }
  void build_cars_by_segment_and_cells() {
    build_cars_by_segment(s.cars, by_segment);
    cells.build(s.cars);
  }
  void place(std::size_t i) { move_car_on_lane(s.cars[i], *g, car_axles(s.models[0]), 0, 0, 1, false); }
  struct Result {
    SpeedCommand speed;
    LaneReport report;
  };
  Result run(std::size_t i, std::span<const Obstacle> obstacles = {}, std::span<const Obstacle> riders = {},
             bool use_lookup = true, bool keep_start = true) {
    build_cars_by_segment_and_cells();
    Result r;
    r.speed = acceleration_command(s, i, by_segment);
    if (!keep_start) r.speed.route_start.reset();  // the stage then works the start out itself
    riders_by_x.build(riders);
    obstacles_by_x.build(obstacles);
    CarLookup lookup{cells, by_segment, nullptr, std::nullopt};
    if (indexed) {
      lookup.riders = &riders_by_x;
      lookup.extents = model_extents(s);
      lookup.obstacles = &obstacles_by_x;
    }
    obstacle_stage(s, i, r.speed, obstacles, riders, use_lookup ? &lookup : nullptr, scratch, r.report);
    return r;
  }
};

TEST(BuildRollout, SamplesEveryTwoMetresUpToTheHorizonInGroupsOfEight) {
  struct Case {
    float horizon;
    std::size_t samples, groups;
  };
  for (const Case c : {Case{250, 126, 16}, Case{20, 11, 2}, Case{15.9f, 8, 1}, Case{0, 1, 1}}) {
    Scene sc;
    const std::size_t car = sc.add(0, 10, 5);
    CarRollout r;
    build_rollout(sc.s, car, c.horizon, r);
    ASSERT_EQ(r.samples.size(), c.samples) << c.horizon;
    EXPECT_EQ(r.groups.size(), c.groups) << c.horizon;
    EXPECT_FLOAT_EQ(r.samples.back().along, 2.0f * static_cast<float>(c.samples - 1));
    // Without a nudge the roll-out is the lane's centre line.
    for (const auto& sample : r.samples) {
      EXPECT_NEAR(sample.point.x, 0, 1e-4f);
      EXPECT_NEAR(sample.point.z, 10 + sample.along, 1e-3f);
    }
    for (std::size_t gi = 0; gi < r.groups.size(); ++gi)
      for (std::size_t j = gi * 8; j < std::min(gi * 8 + 8, r.samples.size()); ++j)
        EXPECT_LE(length(r.samples[j].point - r.groups[gi].centre), r.groups[gi].radius + 1e-4f);
  }
}

TEST(BuildRollout, BendsByTheNudgeFadingOverDistance) {
  Scene sc;
  const std::size_t car = sc.add(0, 10, 4);
  sc.s.cars[car].nudge = 1;
  sc.s.cars[car].nudge_dir = {1, 0, 0};
  CarRollout r;
  build_rollout(sc.s, car, 40, r);
  const float k = 0.15f;  // min(1 / max(4, 1), 0.15)
  for (const auto& sample : r.samples)
    EXPECT_NEAR(sample.point.x, (1 + k * sample.along) * std::exp(-k * sample.along), 1e-4f) << sample.along;
}

TEST(RolloutHit, FindsBodiesInTheStripOnly) {
  Scene sc;
  const std::size_t car = sc.add(0, 10, 5);
  CarRollout r;
  build_rollout(sc.s, car, 60, r);
  struct Case {
    const char* name;
    Vec3 p;
    bool found;
    float distance;
  };
  // The strip is 0.945 + 0.9 + 0.3 = 2.145 m to each side for a body of half-width 0.9.
  const std::vector<Case> cases = {
      {"ahead on the line", {0, 0, 40}, true, 30 - 2.2f - 2.2f},
      {"ahead 2.1 m to the side", {2.1f, 0, 40}, true, 30 - 2.2f - 2.2f},
      {"ahead 2.2 m to the side", {2.2f, 0, 40}, false, 0},
      {"beside the origin 3.5 m above", {0, 3.5f, 10}, false, 0},
      {"behind", {0, 0, 5}, false, 0},
      {"beyond the horizon", {0, 0, 10 + 60 + 2.2f + 5.1f}, false, 0},
  };
  for (const auto& c : cases) {
    const CarRolloutHit hit = rollout_hit(r, c.p, {0, 0, 3}, 2.2f, 0.9f);
    EXPECT_EQ(hit.found, c.found) << c.name;
    if (c.found) {
      EXPECT_NEAR(hit.distance, c.distance, 1e-3f) << c.name;
      EXPECT_NEAR(hit.speed, 3, 1e-5f) << c.name;
    }
  }
}

TEST(RouteIndexToward, WalksDownhillForwardThenBack) {
  const std::vector<Vec3> pts{{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}};
  EXPECT_EQ(route_index_toward(pts, 21, 0, 0), 2u);
  EXPECT_EQ(route_index_toward(pts, 21, 0, 4), 2u);
  EXPECT_EQ(route_index_toward(pts, 15, 0, 0), 2u);  // ties move forward
  EXPECT_EQ(route_index_toward(pts, 100, 0, 9), 4u);
  EXPECT_EQ(route_index_toward({}, 1, 1, 3), 0u);
}

TEST(ObstacleStage, FollowsACarAheadThatIsNotOnTheRoute) {
  Scene sc;
  const std::size_t car = sc.add(0, 10, 8);
  const auto free = sc.run(car);
  EXPECT_FALSE(free.report.blocked);
  // A car standing on the lane beside, 1.8 m over towards this one: in the strip, not on the route.
  const std::size_t other = sc.add(1, 40, 0, -1.8f);
  const auto behind = sc.run(car);
  EXPECT_FALSE(behind.speed.leader);
  EXPECT_LT(behind.speed.command, free.speed.command);
  EXPECT_TRUE(behind.report.blocked);
  EXPECT_NEAR(behind.report.gap, 30 - 4.4f, 0.05f);
  // The driver model term: s* = s0 + v + v^2 / D with D = 2 sqrt(6).
  const float v = 8, d = 2 * std::sqrt(6.0f), g = behind.report.gap;
  const float q = (2 + v + v * v / d) / g;
  EXPECT_NEAR(behind.speed.command, std::fmax(free.speed.free - 2 * q * q, -9.0f), 1e-3f);
  (void)other;
}

TEST(ObstacleStage, GivesWayToANeighbourThatUrgentlyMergesIn) {
  Scene sc;
  const std::size_t car = sc.add(0, 10, 10);
  const auto free = sc.run(car);
  const std::size_t other = sc.add(1, 30, 6);  // beside, 20 m ahead, 3.5 m to the side
  EXPECT_EQ(sc.run(car).speed.command, free.speed.command);  // not merging: not in the strip
  sc.s.cars[other].lane_candidate = {sc.lane(0), 0, 1, LaneCandidate::required};
  const auto giving = sc.run(car);
  const float v = 10, d = 2 * std::sqrt(6.0f), gap = 20 - 2.2f - 2.2f - 1;
  const float q = (1 + (v * (v - 6) / d + 0.8f * v)) / gap;
  EXPECT_NEAR(giving.speed.command, std::fmax(free.speed.free - 2 * q * q, -9.0f), 1e-3f);
  Scene plain(false);  // only with the lane logic
  const std::size_t c2 = plain.add(0, 10, 10);
  const std::size_t o2 = plain.add(1, 30, 6);
  plain.s.cars[o2].lane_candidate = {plain.lane(0), 0, 1, LaneCandidate::required};
  EXPECT_EQ(plain.run(c2).speed.command, plain.run(c2).speed.free);
}

// A neighbour in the next lane is no body in the strip, so the stage makes no samples for it; the
// merge courtesy still acts, whichever of the two urgently merges, as in the list walk.
TEST(ObstacleStage, TheMergeCourtesyActsWithoutSamples) {
  struct Case {
    const char* name;
    bool neighbour_merges, car_merges;
    bool gives_way;
  };
  const std::vector<Case> cases = {
      {"the neighbour merges in", true, false, true},
      {"the car merges in front", false, true, true},
      {"neither merges", false, false, false},
  };
  for (const auto& c : cases) {
    Scene sc;
    const std::size_t car = sc.add(0, 10, 10);
    const auto free = sc.run(car);
    const std::size_t other = sc.add(1, 30, 6);  // 20 m ahead, 3.5 m to the side
    if (c.neighbour_merges) sc.s.cars[other].lane_candidate = {sc.lane(0), 0, 1, LaneCandidate::required};
    if (c.car_merges) sc.s.cars[car].lane_candidate = {sc.lane(1), 0, 1, LaneCandidate::required};
    const auto with = sc.run(car);
    EXPECT_TRUE(sc.scratch.rollout.samples.empty()) << c.name;
    const auto without = sc.run(car, {}, {}, false);
    EXPECT_FALSE(sc.scratch.rollout.samples.empty()) << c.name;
    EXPECT_EQ(with.speed.command, without.speed.command) << c.name;
    EXPECT_EQ(with.speed.command < free.speed.command, c.gives_way) << c.name;
  }
}

TEST(ObstacleStage, PassesAStoppedSideObstacleByShiftingWhenNothingComes) {
  Scene sc;
  const std::size_t car = sc.add(0, 10, 8);
  const std::vector<Obstacle> obstacles{{{0, 0, 30}, {}, 1, 0.5f, 4}};
  const auto first = sc.run(car, obstacles);
  // It is on the car's line: shift to the minus side by 0.5 + 0.9 + 0.9 m, still following it.
  ASSERT_TRUE(first.report.offset);
  EXPECT_NEAR(*first.report.offset, -2.3f, 1e-4f);
  EXPECT_TRUE(first.report.blocked);
  EXPECT_TRUE(first.report.standing);
  // Once shifted clear, it passes at no more than 5 m/s over the obstacle's speed.
  sc.s.cars[car].lateral = -2.3f;
  sc.place(car);
  const auto passing = sc.run(car, obstacles);
  ASSERT_TRUE(passing.report.offset);
  EXPECT_NEAR(*passing.report.offset, -2.3f, 1e-4f);
  EXPECT_FALSE(passing.report.blocked);
  EXPECT_NEAR(passing.speed.command, 2 * (1 - std::pow(8.0f / 5, 4.0f)), 1e-3f);
  // An oncoming car on the side of the shift: no shift, the car stops behind the obstacle.
  sc.s.cars[car].lateral = 0;
  sc.place(car);
  sc.add(2, 250, 8);  // 40 m ahead, 3.5 m to the minus side
  const auto held = sc.run(car, obstacles);
  EXPECT_FALSE(held.report.offset);
  EXPECT_TRUE(held.report.standing);
  // Without the lane logic a side obstacle is followed like any other.
  Scene plain(false);
  const std::size_t c2 = plain.add(0, 10, 8);
  const auto followed = plain.run(c2, obstacles);
  EXPECT_FALSE(followed.report.offset);
  EXPECT_LT(followed.speed.command, 0.0f);
}

TEST(ObstacleStage, ShiftsPastAStoppedRiderAndReportsItAsLeader) {
  Scene sc;
  const std::size_t car = sc.add(0, 10, 8);
  const std::vector<Obstacle> riders{{{0, 0, 30}, {}, 0.9f, 0.3f, 3}};
  const auto r = sc.run(car, {}, riders);
  ASSERT_TRUE(r.report.offset);
  EXPECT_NEAR(*r.report.offset, -(0.3f + 0.9f + 0.9f), 1e-4f);
  EXPECT_TRUE(r.report.rider_leads);
  EXPECT_TRUE(r.report.blocked);
  EXPECT_FALSE(r.report.standing);
}

TEST(ObstacleStage, OncomingCarsOnANarrowRoadPassAtWalkingPace) {
  Scene sc;
  const std::size_t car = sc.add(0, 10, 8);
  // An oncoming car 1 m to the minus side, on this car's strip: room for both to move aside.
  const std::size_t other = sc.add(2, 300 - 40, 8, -2.5f);  // at x = -1
  const auto r = sc.run(car);
  ASSERT_TRUE(r.report.side);
  EXPECT_EQ(*r.report.side, 1.0f);  // it lies on the minus side: move to the plus side
  EXPECT_LE(r.speed.command, 2 * (1 - std::pow(8.0f / 2.5f, 4.0f)) + 1e-4f);
  (void)other;
}

TEST(ObstacleStage, TheCellLookupGivesTheListWalksResults) {
  Scene sc;
  core::XorShift64Star rng(99);
  for (int i = 0; i < 120; ++i) {
    const auto link = static_cast<std::uint32_t>(rng.index_below(3));
    const std::size_t k = sc.add(link, 5 + 290 * rng.uniform(), 12 * rng.uniform(), 2.4f * rng.uniform() - 1.2f);
    if (rng.uniform() < 0.2f)
      sc.s.cars[k].lane_candidate = {sc.lane(static_cast<std::uint32_t>(rng.index_below(3))), 0, 1,
                                     LaneCandidate::required};
    if (rng.uniform() < 0.1f) sc.s.cars[k].order = order::Halt{};
  }
  const std::vector<Obstacle> obstacles{{{0, 0, 150}, {}, 1, 0.5f, 4}, {{3.5f, 0, 80}, {0, 0, 2}, 2, 1, 0}};
  const std::vector<Obstacle> riders{{{0.5f, 0, 200}, {0, 0, 3}, 0.9f, 0.3f, 3}};
  int lowered = 0;
  for (std::size_t i = 0; i < sc.s.cars.size(); ++i) {
    const auto with = sc.run(i, obstacles, riders, true);
    const auto without = sc.run(i, obstacles, riders, false);
    const auto own_start = sc.run(i, obstacles, riders, true, false);
    EXPECT_EQ(with.speed.command, without.speed.command) << i;
    EXPECT_EQ(own_start.speed.command, without.speed.command) << i;
    EXPECT_EQ(own_start.report.gap, without.report.gap) << i;
    EXPECT_EQ(with.report.blocked, without.report.blocked) << i;
    EXPECT_EQ(with.report.standing, without.report.standing) << i;
    EXPECT_EQ(with.report.gap, without.report.gap) << i;
    EXPECT_EQ(with.report.side, without.report.side) << i;
    EXPECT_EQ(with.report.offset, without.report.offset) << i;
    if (with.speed.command < with.speed.free) ++lowered;
  }
  EXPECT_GT(lowered, 30);  // the scene is crowded enough to matter
}

// The riders found through their order along x and the models' extents kept for the step give
// the walks' results: dense cars and riders (moving, standing, oncoming, some beside the lanes),
// riders exactly at the far end of a car's reach, and step obstacles of each kind.
TEST(ObstacleStage, TheRiderOrderGivesTheRiderWalksResults) {
  Scene sc;
  core::XorShift64Star rng(5);
  for (int i = 0; i < 90; ++i) {
    const auto link = static_cast<std::uint32_t>(rng.index_below(3));
    const std::size_t k = sc.add(link, 5 + 290 * rng.uniform(), 12 * rng.uniform(), 2.4f * rng.uniform() - 1.2f);
    if (rng.uniform() < 0.1f) sc.s.cars[k].order = order::Halt{};
  }
  std::vector<Obstacle> riders;
  for (int i = 0; i < 60; ++i) {
    const float x = 3.5f * static_cast<float>(rng.index_below(3)) - 3.5f + 3 * rng.uniform() - 1.5f;
    const float speed = rng.uniform() < 0.3f ? 0.0f : 8 * rng.uniform() - 2;
    riders.push_back({{x, 0, 300 * rng.uniform()}, {0, 0, speed}, 0.9f, 0.3f, 3});
  }
  // On the line of a few cars, exactly where their reach ends and a step either side of it.
  for (const std::size_t i : {std::size_t{3}, std::size_t{17}, std::size_t{40}}) {
    const float horizon = sc.run(i).speed.horizon;
    const Vec3 p = car_position(sc.s.cars[i]);
    const float edge = p.z + (horizon + 0.9f + 5) * (sc.s.cars[i].route[0] == sc.lane(2) ? -1.0f : 1.0f);
    for (const float z : {std::nextafter(edge, -1e9f), edge, std::nextafter(edge, 1e9f)})
      riders.push_back({{p.x, 0, z}, {}, 0.9f, 0.3f, 3});
  }
  const std::vector<Obstacle> obstacles{{{0, 0, 150}, {}, 1, 0.5f, 4},
                                        {{3.5f, 0, 80}, {0, 0, 2}, 2, 1, 0},
                                        {{-3.5f, 0, 220}, {0, 0, -3}, 2, 1, 1},
                                        {{0.4f, 0, 260}, {}, 1, 0.8f, 2}};
  int led = 0, shifted = 0;
  for (std::size_t i = 0; i < sc.s.cars.size(); ++i) {
    sc.indexed = true;
    const auto with = sc.run(i, obstacles, riders, true);
    sc.indexed = false;
    const auto cells = sc.run(i, obstacles, riders, true);
    const auto without = sc.run(i, obstacles, riders, false);
    for (const auto* other : {&cells, &without}) {
      EXPECT_EQ(with.speed.command, other->speed.command) << i;
      EXPECT_EQ(with.report.blocked, other->report.blocked) << i;
      EXPECT_EQ(with.report.standing, other->report.standing) << i;
      EXPECT_EQ(with.report.gap, other->report.gap) << i;
      EXPECT_EQ(with.report.side, other->report.side) << i;
      EXPECT_EQ(with.report.offset, other->report.offset) << i;
      EXPECT_EQ(with.report.rider_leads, other->report.rider_leads) << i;
      EXPECT_EQ(with.report.near_chase, other->report.near_chase) << i;
    }
    led += with.report.rider_leads ? 1 : 0;
    shifted += with.report.offset ? 1 : 0;
  }
  EXPECT_GT(led, 20);  // the riders are in the cars' way
  EXPECT_GT(shifted, 10);
}

// The step's obstacles found through their order along x give the walk's results: a crowd of
// players on foot and in cars of every kind (standing, moving, oncoming, beside and on the lanes,
// one not finite), and obstacles exactly at the far end of a car's reach and a step either side.
TEST(ObstacleStage, TheObstacleOrderGivesTheObstacleWalksResults) {
  for (const bool lane_logic : {true, false}) {
    Scene sc(lane_logic);
    core::XorShift64Star rng(11);
    for (int i = 0; i < 60; ++i) {
      const auto link = static_cast<std::uint32_t>(rng.index_below(3));
      sc.add(link, 5 + 290 * rng.uniform(), 12 * rng.uniform(), 2.4f * rng.uniform() - 1.2f);
    }
    std::vector<Obstacle> obstacles;
    for (int i = 0; i < 150; ++i) {
      const float x = 3.5f * static_cast<float>(rng.index_below(3)) - 3.5f + 4 * rng.uniform() - 2;
      const float speed = rng.uniform() < 0.4f ? 0.0f : 10 * rng.uniform() - 3;
      const auto kind = static_cast<std::uint8_t>(std::array{0, 1, 2, 4}[rng.index_below(4)]);
      const float half_length = kind == 0 ? 2.2f : 0.5f + rng.uniform();
      obstacles.push_back({{x, 0, 320 * rng.uniform() - 10}, {0, 0, speed}, half_length, 0.5f + rng.uniform(), kind});
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    obstacles.push_back({{nan, 0, 100}, {}, 1, 0.5f, 4});
    for (const std::size_t i : {std::size_t{2}, std::size_t{21}, std::size_t{44}}) {
      const float horizon = sc.run(i).speed.horizon;
      const Vec3 p = car_position(sc.s.cars[i]);
      const float edge = p.z + (horizon + 2.2f + 5) * (sc.s.cars[i].route[0] == sc.lane(2) ? -1.0f : 1.0f);
      for (const float z : {std::nextafter(edge, -1e9f), edge, std::nextafter(edge, 1e9f)})
        obstacles.push_back({{p.x, 0, z}, {}, 2.2f, 0.9f, 0});
    }
    int followed = 0, passed = 0;
    for (std::size_t i = 0; i < sc.s.cars.size(); ++i) {
      sc.indexed = true;
      const auto with = sc.run(i, obstacles, {}, true);
      sc.indexed = false;
      const auto without = sc.run(i, obstacles, {}, false);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(with.speed.command), std::bit_cast<std::uint32_t>(without.speed.command))
          << lane_logic << " " << i;
      EXPECT_EQ(with.report.blocked, without.report.blocked) << i;
      EXPECT_EQ(with.report.standing, without.report.standing) << i;
      EXPECT_EQ(with.report.gap, without.report.gap) << i;
      EXPECT_EQ(with.report.side, without.report.side) << i;
      EXPECT_EQ(with.report.offset, without.report.offset) << i;
      EXPECT_EQ(with.report.near_chase, without.report.near_chase) << i;
      followed += with.report.blocked ? 1 : 0;
      passed += with.report.offset ? 1 : 0;
    }
    EXPECT_GT(followed, 10) << lane_logic;  // the obstacles are in the cars' way
    if (lane_logic) {
      EXPECT_GT(passed, 3);  // and some are passed by a shift
    }
  }
}

// Lanes through the middle of the scene in eight headings, a car on each lane every few metres:
// the cars ahead, behind and beside each other at every angle that the window around a car's
// heading cuts differently.
TEST(ObstacleStage, TheCellLookupGivesTheListWalksResultsAtEveryHeading) {
  testkit::world::RoadNetworkBuilder b;
  for (int k = 0; k < 8; ++k) {
    const double angle = 0.7853981633974483 * k + 0.1;
    const auto at = [&](double r) { return b.node(std::round(r * std::sin(angle)), std::round(r * std::cos(angle))); };
    b.link(between(at(-18000 - 150 * k), at(18000 + 150 * k)));
  }
  Scene sc(true, std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec()))));
  core::XorShift64Star rng(41);
  for (std::uint32_t link = 0; link < 8; ++link)
    for (float along = 4 + 10 * rng.uniform(); along < 355; along += 6 + 30 * rng.uniform())
      sc.add(link, along, 14 * rng.uniform(), 2.4f * rng.uniform() - 1.2f);
  int lowered = 0;
  for (std::size_t i = 0; i < sc.s.cars.size(); ++i) {
    const auto with = sc.run(i, {}, {}, true);
    const auto without = sc.run(i, {}, {}, false);
    EXPECT_EQ(with.speed.command, without.speed.command) << i;
    EXPECT_EQ(with.report.blocked, without.report.blocked) << i;
    EXPECT_EQ(with.report.gap, without.report.gap) << i;
    EXPECT_EQ(with.report.side, without.report.side) << i;
    if (with.speed.command < with.speed.free) ++lowered;
  }
  EXPECT_GT(sc.s.cars.size(), 60u);
  EXPECT_GT(lowered, 20);  // the crossing lanes put cars in each other's way
}

// The eight headings' lanes with riders and step obstacles on and beside them, some moving along
// a lane, and on the line of some cars' heading where their reach ends and a step either side:
// the riders and obstacles found through their orders along x, in the window cut to the part
// ahead of a car at every angle, give the walks' results.
TEST(ObstacleStage, TheRiderAndObstacleOrdersGiveTheWalksResultsAtEveryHeading) {
  testkit::world::RoadNetworkBuilder b;
  std::array<Vec3, 8> heading{};
  for (int k = 0; k < 8; ++k) {
    const double angle = 0.7853981633974483 * k + 0.1;
    const auto at = [&](double r) { return b.node(std::round(r * std::sin(angle)), std::round(r * std::cos(angle))); };
    b.link(between(at(-18000 - 150 * k), at(18000 + 150 * k)));
    heading[k] = {static_cast<float>(std::sin(angle)), 0, static_cast<float>(std::cos(angle))};
  }
  Scene sc(true, std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec()))));
  core::XorShift64Star rng(43);
  for (std::uint32_t link = 0; link < 8; ++link)
    for (float along = 4 + 10 * rng.uniform(); along < 355; along += 20 + 40 * rng.uniform())
      sc.add(link, along, 14 * rng.uniform(), 2.4f * rng.uniform() - 1.2f);
  std::vector<Obstacle> riders, obstacles;
  for (int n = 0; n < 80; ++n) {
    const Vec3 f = heading[rng.index_below(8)];
    const float along = 360 * rng.uniform() - 180, beside = 6 * rng.uniform() - 3;
    const Vec3 p{along * f.x + beside * f.z, 0, along * f.z - beside * f.x};
    const float speed = rng.uniform() < 0.4f ? 0.0f : 8 * rng.uniform() - 2;
    if (n % 2 == 0) riders.push_back({p, {speed * f.x, 0, speed * f.z}, 0.9f, 0.3f, 3});
    else obstacles.push_back({p, {speed * f.x, 0, speed * f.z}, 2.2f, 0.9f, static_cast<std::uint8_t>(n % 3 == 0 ? 0 : 4)});
  }
  // Where the farthest sample of some cars still meets a rider or an obstacle (its reach along
  // the sample, on the line and at the strip's sides) and just beyond, and where the cars' reach
  // ends.
  for (std::size_t i = 0; i < sc.s.cars.size(); i += 5) {
    CarRollout r;
    build_rollout(sc.s, i, sc.run(i).speed.horizon, r);
    ASSERT_FALSE(r.samples.empty());
    const CarRolloutSample& last = r.samples.back();
    const Vec3 side{last.direction.z, 0, -last.direction.x};
    for (const bool rider : {true, false}) {
      const float half_length = rider ? 0.9f : 2.2f, half_width = rider ? 0.3f : 0.9f;
      const auto add = [&](Vec3 p) {
        if (rider) riders.push_back({p, {}, half_length, half_width, 3});
        else obstacles.push_back({p, {}, half_length, half_width, 0});
      };
      const float strip = r.half_width * 1.05f + half_width + 0.3f - 0.01f;
      for (const float b : {1.5f + half_length - 0.01f, 1.5f + half_length + 0.01f})
        for (const float lateral : {-strip, 0.0f, strip})
          add({last.point.x + b * last.direction.x + lateral * side.x, 0,
               last.point.z + b * last.direction.z + lateral * side.z});
      const float edge = r.horizon + half_length + 5;
      for (const float d : {edge * (1 - 1e-6f), edge, edge * (1 + 1e-6f)})
        add({r.origin.x + d * r.forward.x, 0, r.origin.z + d * r.forward.z});
    }
  }
  int led = 0, blocked = 0;
  for (std::size_t i = 0; i < sc.s.cars.size(); ++i) {
    sc.indexed = true;
    const auto with = sc.run(i, obstacles, riders, true);
    sc.indexed = false;
    const auto without = sc.run(i, obstacles, riders, false);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(with.speed.command), std::bit_cast<std::uint32_t>(without.speed.command)) << i;
    EXPECT_EQ(with.report.blocked, without.report.blocked) << i;
    EXPECT_EQ(with.report.standing, without.report.standing) << i;
    EXPECT_EQ(with.report.gap, without.report.gap) << i;
    EXPECT_EQ(with.report.side, without.report.side) << i;
    EXPECT_EQ(with.report.offset, without.report.offset) << i;
    EXPECT_EQ(with.report.rider_leads, without.report.rider_leads) << i;
    EXPECT_EQ(with.report.near_chase, without.report.near_chase) << i;
    led += with.report.rider_leads ? 1 : 0;
    blocked += with.report.blocked ? 1 : 0;
  }
  EXPECT_GT(led, 5);  // the riders and obstacles are in the cars' way
  EXPECT_GT(blocked, 5);
}

// A wavy road of many short pieces in four links, so that the stage's search for the pieces
// ahead of a car (by bisection over each entry's lengths) meets long polylines and routes of
// several entries: cars anywhere along it, bodies and riders on and beside it, give the list
// walk's results, the samples made or not.
TEST(ObstacleStage, OnARoadOfManyPiecesTheLookupGivesTheListWalksResults) {
  constexpr int links = 4, per_link = 14;
  constexpr double link_cm = 6000;
  const auto wave = [](double x) { return 900 * std::sin(x / 1700); };  // cm
  testkit::world::RoadNetworkBuilder b;
  std::vector<std::uint32_t> nodes;
  for (int i = 0; i <= links; ++i) nodes.push_back(b.node(link_cm * i, wave(link_cm * i)));
  for (int i = 0; i < links; ++i) {
    std::vector<testkit::world::NetPoint> points;
    for (int k = 0; k <= per_link; ++k) {
      const double x = link_cm * i + link_cm * k / per_link, angle = std::atan(900.0 / 1700 * std::cos(x / 1700));
      points.push_back({x, 0, wave(x), static_cast<float>(1000 * std::cos(angle)), 0,
                        static_cast<float>(1000 * std::sin(angle))});
    }
    b.link(between(nodes[i], nodes[i + 1]).with_points(points));
  }
  Scene sc(true, std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec()))));
  ASSERT_GE(sc.g->segments.at(sc.lane(1)).points.size(), std::size_t{per_link + 1});
  core::XorShift64Star rng(23);
  for (std::uint32_t link = 0; link < links; ++link)
    for (float along = 3 * rng.uniform(); along < 58; along += 5 + 12 * rng.uniform()) {
      const std::size_t k = sc.add(link, along, 14 * rng.uniform(), 1.6f * rng.uniform() - 0.8f);
      extend_route(sc.s, sc.s.cars[k]);
    }
  std::vector<Obstacle> bodies, riders;
  for (int i = 0; i < 24; ++i) {
    const float x = 240 * rng.uniform(), z = static_cast<float>(wave(100.0 * x) / 100) + 8 * rng.uniform() - 4;
    (i % 2 == 0 ? bodies : riders)
        .push_back(i % 2 == 0 ? Obstacle{{x, 0, z}, {2, 0, 0}, 2, 0.9f, 0} : Obstacle{{x, 0, z}, {}, 0.9f, 0.3f, 3});
  }
  sc.indexed = true;
  int sampled = 0, unsampled = 0, lowered = 0;
  for (std::size_t i = 0; i < sc.s.cars.size(); ++i) {
    const auto with = sc.run(i, bodies, riders, true);
    (sc.scratch.rollout.samples.empty() ? unsampled : sampled) += 1;
    const auto without = sc.run(i, bodies, riders, false);
    EXPECT_EQ(with.speed.command, without.speed.command) << i;
    EXPECT_EQ(with.report.blocked, without.report.blocked) << i;
    EXPECT_EQ(with.report.gap, without.report.gap) << i;
    EXPECT_EQ(with.report.offset, without.report.offset) << i;
    EXPECT_EQ(with.report.rider_leads, without.report.rider_leads) << i;
    if (with.speed.command < with.speed.free) ++lowered;
  }
  EXPECT_GT(sampled, 5);
  EXPECT_GT(unsampled, 0);
  EXPECT_GT(lowered, 5);
}

// Bodies at the very edge of the strip (half a car's width x 1.05 + theirs + 0.3 m from the
// line), a hair inside and outside, on a lane 4 km from the origin where the rounding is
// coarsest, with and without a nudge: the stage's test of the route's pieces never keeps back
// a body that the samples would find.
TEST(ObstacleStage, BodiesAtTheEdgeOfTheStripAreFoundAsByTheListWalk) {
  testkit::world::RoadNetworkBuilder b;
  b.link(between(b.node(390000, 300000), b.node(390000, 340000)));
  Scene sc(true, std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec()))));
  sc.indexed = true;
  const std::size_t car = sc.add(0, 10, 6);
  const float edge = 0.9f * 1.05f + 0.9f + 0.3f;
  int found = 0, missed = 0;
  for (const float nudge : {0.0f, 0.6f, -0.6f})
    for (const float along : {8.0f, 20.5f, 33.0f})
      for (const float side : {-1.0f, 1.0f})
        for (const float off : {-1e-3f, -1e-5f, 0.0f, 1e-5f, 1e-3f, 0.05f}) {
          sc.s.cars[car].nudge = nudge;
          sc.s.cars[car].nudge_dir = {1, 0, 0};
          const Vec3 p = car_position(sc.s.cars[car]);
          const std::vector<Obstacle> body{{{p.x + side * (edge + off), p.y, p.z + along}, {}, 2, 0.9f, 0}};
          const auto with = sc.run(car, body, {}, true);
          const auto without = sc.run(car, body, {}, false);
          EXPECT_EQ(with.speed.command, without.speed.command) << nudge << " " << along << " " << side * (edge + off);
          EXPECT_EQ(with.report.gap, without.report.gap) << nudge << " " << along << " " << side * (edge + off);
          (without.report.blocked ? found : missed) += 1;
        }
  EXPECT_GT(found, 20);  // the edge cuts through the cases
  EXPECT_GT(missed, 20);
}

// Riders on a lane 4 km from the origin, where the rounding is coarsest: many at the very x of
// the cars' line, some beside it at the far end of a car's reach along x (a hair inside and
// outside), one of them with a velocity not finite and one whose position is not: the riders
// found through their order along x give the list walk's results.
TEST(ObstacleStage, RidersFarFromTheOriginAtEqualXGiveTheWalksResults) {
  testkit::world::RoadNetworkBuilder b;
  b.link(between(b.node(390000, 300000), b.node(390000, 340000)));
  Scene sc(true, std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec()))));
  core::XorShift64Star rng(41);
  for (float along = 5; along < 380; along += 9 + 20 * rng.uniform()) sc.add(0, along, 12 * rng.uniform());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float line = car_position(sc.s.cars[0]).x;
  std::vector<Obstacle> riders;
  for (int i = 0; i < 40; ++i) riders.push_back({{line, 0, 3000 + 400 * rng.uniform()}, {0, 0, 4 * rng.uniform() - 1}, 0.9f, 0.3f, 3});
  for (const std::size_t i : {std::size_t{1}, std::size_t{4}, std::size_t{7}}) {
    const float reach = (sc.run(i).speed.horizon + 0.9f + 5) * 1.001f + 0.01f;
    const Vec3 p = car_position(sc.s.cars[i]);
    for (const float x : {std::nextafter(p.x + reach, 0.0f), p.x + reach, std::nextafter(p.x + reach, 1e9f)})
      riders.push_back({{x, 0, p.z + 10}, {}, 0.9f, 0.3f, 3});
  }
  riders.push_back({{line, 0, 3100}, {nan, 0, nan}, 0.9f, 0.3f, 3});
  riders.push_back({{nan, 0, 3150}, {}, 0.9f, 0.3f, 3});
  int led = 0;
  for (std::size_t i = 0; i < sc.s.cars.size(); ++i) {
    sc.indexed = true;
    const auto with = sc.run(i, {}, riders, true);
    sc.indexed = false;
    const auto without = sc.run(i, {}, riders, false);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(with.speed.command), std::bit_cast<std::uint32_t>(without.speed.command)) << i;
    EXPECT_EQ(with.report.blocked, without.report.blocked) << i;
    EXPECT_EQ(with.report.gap, without.report.gap) << i;
    EXPECT_EQ(with.report.offset, without.report.offset) << i;
    EXPECT_EQ(with.report.rider_leads, without.report.rider_leads) << i;
    led += with.report.rider_leads ? 1 : 0;
  }
  EXPECT_GT(led, 3);  // the riders are in the cars' way
}

// An order of riders built from other records than those the stage is given (a list refilled or
// another list of the same length) is not used: the stage walks the records it is given.
TEST(ObstacleStage, ARiderOrderOfOtherRecordsIsNotUsed) {
  Scene sc;
  const std::size_t car = sc.add(0, 10, 10);
  const std::vector<Obstacle> far{{{0, 0, 290}, {}, 0.9f, 0.3f, 3}};
  const std::vector<Obstacle> ahead{{{0, 0, 25}, {}, 0.9f, 0.3f, 3}};
  const auto walked = sc.run(car, {}, ahead, false);
  ASSERT_TRUE(walked.report.rider_leads);
  sc.build_cars_by_segment_and_cells();
  RidersByX order;
  order.build(far);
  const CarLookup lookup{sc.cells, sc.by_segment, &order, model_extents(sc.s)};
  SpeedCommand speed = acceleration_command(sc.s, car, sc.by_segment);
  LaneReport report;
  obstacle_stage(sc.s, car, speed, {}, ahead, &lookup, sc.scratch, report);
  EXPECT_EQ(speed.command, walked.speed.command);
  EXPECT_TRUE(report.rider_leads);
}

// A lane whose lengths are out of order anywhere cannot be laid out in pieces: the stage then
// makes the samples for any body that passes the first tests, here an oncoming car in the next
// lane that the pieces would rule out, and its results stay the list walk's.
TEST(ObstacleStage, LengthsOutOfOrderAnywhereOnTheLaneMakeTheSamples) {
  testkit::world::RoadNetworkBuilder b;
  std::vector<testkit::world::NetPoint> points;
  for (int k = 0; k <= 12; ++k) points.push_back({0, 0, 2500.0 * k, 0, 0, 1000});
  b.link(between(b.node(0, 0), b.node(0, 30000)).with_points(points));
  b.link(between(b.node(-350, 30000), b.node(-350, 0)));
  auto g = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
  Scene sc(true, g);
  const std::size_t car = sc.add(0, 50, 10);
  sc.add(1, 300 - 85, 10);  // oncoming, 35 m ahead and 3.5 m to the side
  sc.run(car);
  ASSERT_TRUE(sc.scratch.rollout.samples.empty());
  std::vector<float>& lengths = g->segments.at(sc.lane(0)).lengths;
  ASSERT_GE(lengths.size(), std::size_t{12});
  for (std::size_t k = 1; k + 2 < lengths.size(); ++k) {
    std::swap(lengths[k], lengths[k + 1]);
    pack_polylines(*g);  // the graph changed after its build: its packed copies follow
    const auto with = sc.run(car);
    EXPECT_FALSE(sc.scratch.rollout.samples.empty()) << k;
    const auto without = sc.run(car, {}, {}, false);
    EXPECT_EQ(with.speed.command, without.speed.command) << k;
    EXPECT_EQ(with.report.side, without.report.side) << k;
    std::swap(lengths[k], lengths[k + 1]);
    pack_polylines(*g);
  }
  sc.run(car);
  EXPECT_TRUE(sc.scratch.rollout.samples.empty());
}

// Lanes whose polylines are cut to four lengths in turn: any one pair of lengths out of order by a
// hair, the first and the last included, makes the samples, and the results stay the list walk's.
TEST(ObstacleStage, AnyOnePairOfLengthsOutOfOrderMakesTheSamples) {
  for (std::size_t cut = 0; cut < 4; ++cut) {
    testkit::world::RoadNetworkBuilder b;
    b.link(between(b.node(0, 0), b.node(0, 30000)));
    b.link(between(b.node(-350, 30000), b.node(-350, 0)));
    auto g = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
    Scene sc(true, g);
    RoadSegment& lane = g->segments.at(sc.lane(0));
    const std::size_t n = lane.points.size() - cut;
    ASSERT_GE(n, std::size_t{8});
    lane.points.resize(n);
    lane.lengths.resize(n);
    lane.length = lane.lengths.back();
    pack_polylines(*g);  // the graph changed after its build: its packed copies follow
    const std::size_t car = sc.add(0, 50, 10);
    sc.add(1, 300 - 85, 10);  // oncoming, 35 m ahead and 3.5 m to the side
    sc.run(car);
    ASSERT_TRUE(sc.scratch.rollout.samples.empty()) << n;
    std::vector<float>& lengths = lane.lengths;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      const std::vector<float> kept = lengths;
      if (k == 0)
        lengths[1] = -1e-3f;
      else
        lengths[k] = std::nextafter(lengths[k + 1], 1e30f);
      pack_polylines(*g);
      const auto with = sc.run(car);
      EXPECT_FALSE(sc.scratch.rollout.samples.empty()) << n << " " << k;
      const auto without = sc.run(car, {}, {}, false);
      EXPECT_EQ(with.speed.command, without.speed.command) << n << " " << k;
      EXPECT_EQ(with.report.side, without.report.side) << n << " " << k;
      lengths = kept;
      pack_polylines(*g);
    }
  }
}

// The samples are made only for a body that can come near the route's line (within the strip's
// half width, grown by the nudge): an oncoming car in the next lane does not, the car beyond the
// leader does, and so does the oncoming car once the nudge bends the strip its way. Whether made
// or not, the results are the list walk's.
TEST(ObstacleStage, MakesTheSamplesOnlyForBodiesNearTheRoute) {
  struct Case {
    const char* name;
    bool beyond_leader;
    float nudge;  // towards the oncoming lane
    bool sampled;
  };
  const std::vector<Case> cases = {
      {"oncoming in the next lane", false, 0, false},
      {"a car beyond the leader", true, 0, true},
      {"nudged towards the oncoming lane", false, 1.5f, true},
      {"nudged a little towards it", false, 0.5f, false},
  };
  for (const auto& c : cases) {
    Scene sc;
    const std::size_t i = sc.add(0, 50, 10);
    sc.add(0, 62, 10);        // the leader, left to the following law
    sc.add(2, 300 - 85, 10);  // oncoming, 35 m ahead and 3.5 m to the side
    if (c.beyond_leader) sc.add(0, 80, 2);
    sc.s.cars[i].nudge = c.nudge;
    sc.s.cars[i].nudge_dir = {-1, 0, 0};
    const auto with = sc.run(i, {}, {}, true);
    EXPECT_EQ(!sc.scratch.rollout.samples.empty(), c.sampled) << c.name;
    const auto without = sc.run(i, {}, {}, false);
    EXPECT_FALSE(sc.scratch.rollout.samples.empty()) << c.name;  // the list walk always makes them
    EXPECT_EQ(with.speed.command, without.speed.command) << c.name;
    EXPECT_EQ(with.report.blocked, without.report.blocked) << c.name;
    EXPECT_EQ(with.report.gap, without.report.gap) << c.name;
    EXPECT_EQ(with.report.side, without.report.side) << c.name;
    EXPECT_EQ(with.report.offset, without.report.offset) << c.name;
    if (c.beyond_leader) {
      EXPECT_LT(with.speed.command, with.speed.free) << c.name;
    }
  }
}

// A trailer 32 m long, longer than a cell, standing on the lane beside and reaching into the
// car's strip, whose centre lies past the car's reach when that is grown by a saloon's half
// length in place of the longest, in the next cell: the car at z = 8 and 3 m/s looks 27.8 m
// ahead, its last sample at z = 35.8; the window about it grown by the strip alone ends at
// z = 39.85, by a saloon's 2.2 m more at z = 42.05, both below the cell edge at z = 48; the
// trailer's centre lies at z = 48.5, its rear at z = 32.5. The cells must find it as the walk of
// every car does, with and without the models' extents kept for the step.
TEST(ObstacleStage, FindsALongCarBeyondItsReachInTheNextCellAsThroughAWalk) {
  for (const bool indexed : {false, true}) {
    Scene sc;
    sc.indexed = indexed;
    TrafficModel trailer = sc.s.models[0];
    trailer.name = "trailer";
    trailer.min_x = -1.25f, trailer.max_x = 1.25f, trailer.min_z = -16, trailer.max_z = 16;
    const std::uint64_t long_model = add_traffic_model(sc.s, trailer);
    const std::size_t car = sc.add(0, 8, 3);
    const auto free = sc.run(car);
    ASSERT_FLOAT_EQ(free.speed.horizon, 27.8f);
    // On the lane beside, 1.8 m over towards the car: in the strip, not the leader on the route.
    const std::size_t long_car = sc.add(1, 48.5f, 0, -1.8f, long_model);
    ASSERT_EQ(car_position(sc.s.cars[long_car]).z, 48.5f);
    ASSERT_EQ(car_cell_of(48.5f), car_cell_of(42.05f) + 1);  // the next cell along z
    const auto with = sc.run(car, {}, {}, true);
    const auto without = sc.run(car, {}, {}, false);
    EXPECT_FALSE(without.speed.leader) << indexed;
    EXPECT_TRUE(without.report.blocked) << indexed;  // the trailer is in the car's way
    EXPECT_LT(without.speed.command, free.speed.command) << indexed;
    EXPECT_EQ(with.speed.command, without.speed.command) << indexed;
    EXPECT_EQ(with.report.blocked, without.report.blocked) << indexed;
    EXPECT_EQ(with.report.standing, without.report.standing) << indexed;
    EXPECT_EQ(with.report.gap, without.report.gap) << indexed;
  }
}

// A car whose s lies far before its route's start or past its end has every sample at that end
// of the route: a body standing there must still make them, and the results stay the list walk's.
TEST(ObstacleStage, ACarBeyondAnEndOfItsRouteStillSeesWhatStandsAtThatEnd) {
  struct Case {
    const char* name;
    float s;  // along the 300 m lane
    float z;  // of the standing body, 2 m beyond the lane's end the car is at
  };
  const std::vector<Case> cases = {{"far before the start", -400, 2}, {"past the end", 320, 302}};
  for (const auto& c : cases) {
    Scene sc;
    const std::size_t i = sc.add(0, c.s, 5);
    const std::vector<Obstacle> obstacles{{{0, 0, c.z}, {}, 1, 0.9f, 0}};
    const auto with = sc.run(i, obstacles, {}, true);
    EXPECT_FALSE(sc.scratch.rollout.samples.empty()) << c.name;
    const auto without = sc.run(i, obstacles, {}, false);
    EXPECT_LT(without.speed.command, without.speed.free) << c.name;  // the body is in the strip
    EXPECT_EQ(with.speed.command, without.speed.command) << c.name;
    EXPECT_EQ(with.report.blocked, without.report.blocked) << c.name;
    EXPECT_EQ(with.report.gap, without.report.gap) << c.name;
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
