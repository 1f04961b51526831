/*
 * Runs traffic cars through the stages of a lane change on one small road: cruise speed, the car
 * ahead, a proposal, the gap check, whether the change pays, the junction check, the change
 * itself, and finally the whole pass step by step. A fresh Scene holds the road and a traffic
 * state built on the same graph, so a test can edit a limit or a conflict on the graph and the
 * function under test sees it. Cars are addressed by the index that add returns. Each car is 4.5 m
 * long, so gaps come out as the distance between two cars' positions less 4.5 m.
 */
#include "brenvik/game/traffic/drive/lane_change.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::world::between;

// Two lanes east for 400 m (link 1 is 3.5 m to the plus side, the south, of link 0) into a
// junction J; behind it two lanes on east (link 3 beside link 2) and one lane north (link 4). Only
// link 0 may turn north: link 1's exits are masked to the two lanes east.
struct Road {
  std::shared_ptr<RoadGraph> g;
  SegmentId inner = 0, outer = 0, east = 0, east_outer = 0, north = 0;
  // Searches the lane's exits, which are connector segments, for the one that ends on the wanted
  // lane. std::get throws if an exit is anything other than a Connector, so this is for lanes, not
  // for connectors.
  SegmentId connector(SegmentId from, SegmentId to) const {
    for (const SegmentId id : g->segments[from].next)
      if (std::get<Connector>(g->segments[id].kind).to == to) return id;
    // A fatal assertion needs a function that returns void, so this records a failure and hands
    // back segment 0. The test carries on with a wrong id, and later failures in it may follow
    // from this one.
    ADD_FAILURE() << "no connector " << from << " -> " << to;
    return 0;
  }
};
// Coordinates and offsets are in centimetres: 40000 is 400 m and 350 is 3.5 m. Links are numbered
// in the order they are added, and the lane_by_link lookups below use those numbers, so a link
// inserted in between shifts every later lane.
Road road() {
  testkit::world::RoadNetworkBuilder b;
  const auto a = b.node(0, 0), j = b.node(40000, 0), c = b.node(80000, 0), n = b.node(40000, 40000);
  b.link(between(a, j).with_speed(100));
  // Three links leave J. The mask 0b011 lets two of them through, so this lane gets two connectors
  // where the inner lane gets three, and a car here has to change lanes before it can go north.
  b.link(between(a, j).with_speed(100).with_offset(350).with_exit_mask(0b011));
  b.link(between(j, c).with_speed(100));
  b.link(between(j, c).with_speed(100).with_offset(350));
  b.link(between(j, n));
  Road r;
  r.g = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
  r.g->oncoming_on_minus = false;  // cars overtake on the plus side
  r.inner = r.g->lane_by_link.at(0);
  r.outer = r.g->lane_by_link.at(1);
  r.east = r.g->lane_by_link.at(2);
  r.east_outer = r.g->lane_by_link.at(3);
  r.north = r.g->lane_by_link.at(4);
  return r;
}

// The z extents give half a length of 2.25 m to each side of the car's position, hence the 4.5 m
// in the expected gaps. The top speed of 50 m/s lies well above the road's 27.8 m/s, so it caps
// nothing unless a test lowers it.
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
  // Declared before s because members are initialised in this order and the constructor builds s
  // from r.g.
  Road r = road();
  TrafficState s;
  Scene() : s(new_traffic_state({}, r.g, std::nullopt, 600, 24301)) {
    add_traffic_model(s, car_model());
    s.lane_logic = 1;
  }
  // Fixes the speed factors and timers so that a result depends on what the test sets, not on what
  // the car was created with. A test that wants other values must write them after this call. Ids
  // start at 1 while the returned index starts at 0. The index stays good when more cars are
  // added, but a reference into s.cars may not, since the vector can reallocate.
  std::size_t add(std::vector<SegmentId> route, float along, float v, std::uint8_t mode = mode_ambient) {
    TrafficCar car = new_traffic_car(s, CarId{static_cast<std::uint32_t>(s.cars.size() + 1)}, 0, 0, mode, order::None{},
                                     std::move(route), along);
    car.v = v;
    car.speed_factor = 1;
    car.limit_factor = 1;
    car.lane_wish_timer = 0;
    car.lane_check_timer = 0;
    car.since_lane_change = 60;
    // Puts the car's body at its place on the lane before it joins the state; setting the route
    // and the distance along it is not enough for code that reads the position.
    move_car_on_lane(car, *r.g, car_axles(s.models[0]), 0, 0, 1, s.settings.axle_motion != 0);
    s.cars.push_back(std::move(car));
    return s.cars.size() - 1;
  }
  // A car that the pass leaves alone (placed cars never drive) but that others see.
  std::size_t add_still(SegmentId lane, float along, float v) { return add({lane}, along, v, mode_placed); }
  // Routes alternate lane, connector, lane. The tests rely on it: entry 1 is the connector across
  // J and entry 2 the lane behind it.
  std::vector<SegmentId> inner_route() const { return {r.inner, r.connector(r.inner, r.east), r.east}; }
  std::vector<SegmentId> outer_route() const { return {r.outer, r.connector(r.outer, r.east_outer), r.east_outer}; }
};

// Pins down the neighbours, exit counts and speed limit that the other tests take for granted. If
// this one fails too, look at the road builder before the lane-change code.
TEST(LaneChangeRoad, IsTheNetworkTheTestsExpect) {
  const Road r = road();
  EXPECT_EQ(r.g->segments[r.inner].plus_neighbour, r.outer);
  EXPECT_EQ(r.g->segments[r.outer].minus_neighbour, r.inner);
  EXPECT_EQ(r.g->segments[r.inner].next.size(), 3u);
  EXPECT_EQ(r.g->segments[r.outer].next.size(), 2u);
  EXPECT_NEAR(r.g->segments[r.inner].speed_limit, 100 / 3.6f, 1e-3);
}

TEST(CruiseSpeed, TakesTheLimitUnderTheTopSpeedOrTheModelsCruiseSpeed) {
  struct Case {
    float limit, limit_factor, speed_factor, top, expected;
  };
  // Limit 20 with factor 1.1 gives 22. Limit 40 is over the top speed of 30 and comes out at 28.5,
  // which is 0.95 of it. A limit of 1 yields 2.4, more than the limit itself. Limit 0 means no
  // limit, so the model's 12 times 1.5 gives 18. With a top speed of NaN the cap drops out and 20
  // stays.
  for (const Case c : {Case{20, 1.1f, 1, 50, 22}, Case{40, 1, 1, 30, 28.5f}, Case{1, 1, 1.2f, 50, 2.4f},
                       Case{0, 1, 1.5f, 50, 18}, Case{20, 1, 1, NAN, 20}}) {
    Scene scene;
    scene.r.g->segments[scene.r.inner].speed_limit = c.limit;
    scene.s.models[0].top_speed = c.top;
    const auto i = scene.add(scene.inner_route(), 10, 5);
    // Written after add, which resets both factors to 1.
    scene.s.cars[i].limit_factor = c.limit_factor;
    scene.s.cars[i].speed_factor = c.speed_factor;
    EXPECT_FLOAT_EQ(cruise_speed(scene.s, i), c.expected) << c.limit << " " << c.top;
  }
}

TEST(CarAheadOnRoute, FindsTheNearestKinematicCarOnTheSegmentOrTheRouteAhead) {
  Scene scene;
  const auto me = scene.add(scene.inner_route(), 100, 10);
  EXPECT_FALSE(car_ahead_on_route(scene.s, me, scene.r.inner, 100, scene.s.cars[me].route).found);
  scene.add_still(scene.r.east, 30, 3);   // 300 + 30 m ahead: gap 325.5
  scene.add_still(scene.r.inner, 90, 0);  // behind: never ahead
  scene.add_still(scene.r.outer, 120, 0);  // another lane
  const CarAhead far = car_ahead_on_route(scene.s, me, scene.r.inner, 100, scene.s.cars[me].route);
  ASSERT_TRUE(far.found);
  // The way to the car ahead is the rest of the own lane (400 - 100), the whole connector and 30 m
  // of the next lane, less 4.5 m for two half cars.
  EXPECT_NEAR(far.gap, 400 + scene.r.g->segments[scene.s.cars[me].route[1]].length - 100 + 30 - 4.5f, 1e-3);
  EXPECT_FLOAT_EQ(far.speed, 3);
  scene.add_still(scene.r.inner, 150, 7);
  const CarAhead near = car_ahead_on_route(scene.s, me, scene.r.inner, 100, scene.s.cars[me].route);
  // The car added last wins because it is nearest, not because of its place in the list: 150 - 100
  // - 4.5 = 45.5 m. That value is exact in a float, so a plain comparison holds.
  EXPECT_EQ(near, (CarAhead{true, 45.5f, 7}));
}

TEST(ProposeFreeLaneChange, PassesASlowCarOnTheOvertakingSideAndOtherwiseWaits) {
  struct Case {
    const char* name;
    float limit;         // of the current lane
    float wish_timer;
    float slow_at;       // a car of 5 m/s ahead; 0: none
    bool expect_overtake;
    bool expect_nothing;
  };
  // The limit, not the car's own speed, decides the second case: 89 km/h is 24.7 m/s, 100 km/h is
  // 27.8 and passes, 80 km/h is 22.2 and does not. The slow car is the same in all three, 35.5 m
  // ahead and 15 m/s slower.
  for (const Case c : {Case{"slow car ahead", 100 / 3.6f, 0, 140, true, false},
                       Case{"below 89 km/h", 80 / 3.6f, 0, 140, false, true},
                       Case{"wish timer running", 100 / 3.6f, 5, 140, false, true}}) {
    Scene scene;
    scene.r.g->segments[scene.r.inner].speed_limit = c.limit;
    const auto i = scene.add(scene.inner_route(), 100, 20);
    scene.s.cars[i].lane_wish_timer = c.wish_timer;
    if (c.slow_at > 0) scene.add_still(scene.r.inner, c.slow_at, 5);
    const LaneChangeOutcome out = propose_free_lane_change(scene.s, i);
    if (c.expect_nothing) {
      EXPECT_TRUE(std::holds_alternative<lane_change::Nothing>(out)) << c.name;
      continue;
    }
    // Points into out, so out has to stay alive as long as p is used.
    const auto* p = std::get_if<lane_change::Proposal>(&out);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->target, scene.r.outer) << c.name;
    EXPECT_EQ(p->route.front(), scene.r.outer);
    EXPECT_EQ(p->route.at(2), scene.r.east_outer) << "the straight exit of the target lane";
    EXPECT_TRUE(p->free);
    EXPECT_FALSE(p->urgent);
    // The braking limit tells the kinds of change apart: 1.5 for a free one, 2.5 for a required
    // one, 4 for an urgent one. The gap check takes it as an argument.
    EXPECT_FLOAT_EQ(p->brake_limit, 1.5f);
    // The proposal already writes to the car although no lane has changed yet. Calling it again
    // straight away would therefore find the wish timer running and return nothing.
    EXPECT_GE(scene.s.cars[i].lane_wish_timer, 30) << "three draws set the wish timer";
    EXPECT_LT(scene.s.cars[i].lane_wish_timer, 90);
  }
}

TEST(ProposeRequiredLaneChange, MovesTowardsTheLaneThatReachesTheRequiredRoad) {
  struct Case {
    const char* name;
    bool on_inner;  // already in the lane that can turn north
    float s, v;
    bool junction_on_route;
    int expect;  // 0 nothing, 1 reroute, 2 proposal
    bool requirement_kept;
  };
  // The car must cross one lane to turn north. At 200 m it has 200 m left and gets a proposal; at
  // 50 m it has 350 m left, so it waits and keeps the requirement. At 385 m only 15 m remain, less
  // than the 30 needed, and the requirement is dropped. In the inner lane a new route is enough,
  // which settles the requirement, and a junction that is not on the route cancels it.
  for (const Case c : {Case{"in time", false, 200, 10, true, 2, true},
                       Case{"too far from the junction", false, 50, 10, true, 0, true},
                       Case{"too late", false, 385, 10, true, 0, false},
                       Case{"already in a good lane", true, 200, 10, true, 1, false},
                       Case{"junction not on the route", false, 200, 10, false, 0, false}}) {
    Scene scene;
    const auto i = scene.add(c.on_inner ? scene.inner_route() : scene.outer_route(), c.s, c.v);
    const std::uint32_t junction = c.junction_on_route ? scene.r.g->segments[scene.r.inner].end_node : 12345;
    scene.s.cars[i].lane_requirement = LaneRequirement{junction, scene.r.north};
    const LaneChangeOutcome out = propose_required_lane_change(scene.s, i);
    // Compares the position of the alternative in the variant: 0 Nothing, 1 Reroute, 2 Proposal.
    // Reordering LaneChangeOutcome would break these numbers.
    EXPECT_EQ(static_cast<int>(out.index()), c.expect) << c.name;
    EXPECT_EQ(scene.s.cars[i].lane_requirement.has_value(), c.requirement_kept) << c.name;
    const SegmentId turn = scene.r.connector(scene.r.inner, scene.r.north);
    if (const auto* p = std::get_if<lane_change::Proposal>(&out)) {
      EXPECT_EQ(p->target, scene.r.inner);
      // The new route starts on the target lane and turns north; nothing of the old way east is
      // left in it.
      EXPECT_EQ(p->route, (std::vector<SegmentId>{scene.r.inner, turn, scene.r.north}));
      EXPECT_FALSE(p->free);
      EXPECT_FALSE(p->urgent);
      EXPECT_FLOAT_EQ(p->brake_limit, 2.5f);
    }
    if (const auto* reroute = std::get_if<lane_change::Reroute>(&out)) {
      EXPECT_EQ(reroute->route, (std::vector<SegmentId>{scene.r.inner, turn, scene.r.north}));
    }
  }
}

TEST(ProposeRequiredLaneChange, NeedsThirtyMetresOrTwoSecondsPerLaneBeforeTheJunction) {
  // One lane to cross: the change needs max(2 v, 30) m before the junction; nearer, the
  // requirement is given up (the car turns on straight through).
  struct Case {
    float v, dist;
    bool proposed;
  };
  // At 10 m/s the larger of 20 and 30 is 30 m, at 20 m/s it is 40 m, and at 5 m/s the 30 m floor
  // holds again. Each pair sits half a metre to either side of its limit.
  for (const Case c : {Case{10, 30.5f, true}, Case{10, 29.5f, false}, Case{20, 40.5f, true}, Case{20, 39.5f, false},
                       Case{5, 30.5f, true}, Case{5, 29.5f, false}}) {
    Scene scene;
    // Taken from the built graph instead of assuming 400 m, because the half-metre margins depend
    // on the exact distance to the lane's end.
    const float length = scene.r.g->segments[scene.r.outer].length;
    const auto i = scene.add(scene.outer_route(), length - c.dist, c.v);
    scene.s.cars[i].lane_requirement = LaneRequirement{scene.r.g->segments[scene.r.inner].end_node, scene.r.north};
    const LaneChangeOutcome out = propose_required_lane_change(scene.s, i);
    EXPECT_EQ(std::holds_alternative<lane_change::Proposal>(out), c.proposed) << c.v << " " << c.dist;
    EXPECT_EQ(scene.s.cars[i].lane_requirement.has_value(), c.proposed) << c.v << " " << c.dist;
  }
  // A route that ends at the junction turns off there: too late it is no reason to give up, and
  // within one and a half times the spacing the change is urgent and may brake at 4 m/s².
  for (const auto& [dist, urgent] : {std::pair{44.0f, true}, std::pair{46.0f, false}, std::pair{20.0f, true}}) {
    Scene scene;
    const float length = scene.r.g->segments[scene.r.outer].length;
    const auto i = scene.add({scene.r.outer}, length - dist, 10);
    scene.s.cars[i].lane_requirement = LaneRequirement{scene.r.g->segments[scene.r.inner].end_node, scene.r.north};
    const LaneChangeOutcome out = propose_required_lane_change(scene.s, i);
    const auto* p = std::get_if<lane_change::Proposal>(&out);
    ASSERT_NE(p, nullptr) << dist;
    EXPECT_EQ(p->urgent, urgent) << dist;
    EXPECT_FLOAT_EQ(p->brake_limit, urgent ? 4.0f : 2.5f) << dist;
  }
}

TEST(LaneChangeGapCheck, RefusesCarsBesideAndFastCarsBehindAndAcceptsTheRest) {
  struct Case {
    const char* name;
    float other_s, other_v;  // a car on the target lane; s < 0: none
    bool vehicle_beside;     // a vehicle of the step input beside the car on the target lane
    bool expect_clear;
    bool expect_leader;
  };
  // Own car at 100 m with 20 m/s. The car at 101 overlaps it. The one at 160 leaves 55.5 m and is
  // returned as the leader. The one at 75 is 20.5 m behind and closes at 10 m/s, so it would
  // arrive in about two seconds. The one at 20 is 75.5 m behind and falls back. A clear gap has a
  // leader only if a car is ahead on the target lane.
  for (const Case c : {Case{"empty lane", -1, 0, false, true, false},
                       Case{"a car alongside", 101, 20, false, false, false},
                       Case{"a car ahead at the same speed", 160, 20, false, true, true},
                       Case{"a fast car close behind", 75, 30, false, false, false},
                       Case{"a slow car far behind", 20, 10, false, true, false},
                       Case{"a vehicle beside", -1, 0, true, false, false}}) {
    Scene scene;
    const auto i = scene.add(scene.inner_route(), 100, 20);
    if (c.other_s >= 0) scene.add(scene.outer_route(), c.other_s, c.other_v);
    std::vector<Obstacle> vehicles;
    if (c.vehicle_beside) {
      // This vehicle is not in s.cars; it reaches the check through the separate obstacle list. It
      // stands level with the car, has the car's half length and half width, and moves along the
      // lane at 20 m/s, so only its presence there can block the gap.
      const SegmentPlace p = segment_point_at(scene.r.g->segments[scene.r.outer], 100);
      vehicles.push_back({p.point, p.direction * 20.0f, 2.25f, 0.9f, 0});
    }
    const GapResult gap =
        lane_change_gap_check(scene.s, i, scene.r.outer, scene.outer_route(), 1.5f, vehicles);
    const auto* clear = std::get_if<GapClear>(&gap);
    EXPECT_EQ(clear != nullptr, c.expect_clear) << c.name;
    if (clear) {
      EXPECT_EQ(clear->leader.has_value(), c.expect_leader) << c.name;
    }
  }
}

TEST(LaneChangePays, WhenTheTargetLeaderIsFarFastOrFasterThanTheOwnLeader) {
  struct Case {
    std::optional<GapLeader> leader;
    float own_ahead_speed;  // a car 30 m ahead in the own lane; < 0: none
    bool expected;
  };
  // A leader is given as gap and speed. Without a car ahead in the own lane, a gap of 90 m or a
  // speed of 26.5 m/s, close to the 27.8 limit, is enough, while 30 m at 10 m/s is not. Behind an
  // own leader at 5 m/s, a target leader at 10 m/s pays with a 40 m gap but not with 20 m, and
  // being 1 m/s faster than an own leader at 9 is too little.
  for (const Case c : {Case{std::nullopt, -1, true}, Case{GapLeader{90, 3}, -1, true},
                       Case{GapLeader{30, 26.5f}, -1, true}, Case{GapLeader{30, 10}, -1, false},
                       Case{GapLeader{40, 10}, 5, true}, Case{GapLeader{20, 10}, 5, false},
                       Case{GapLeader{40, 10}, 9, false}}) {
    Scene scene;
    const auto i = scene.add(scene.inner_route(), 100, 10);
    // 134.5 - 100 - 4.5 puts this car exactly 30 m ahead.
    if (c.own_ahead_speed >= 0) scene.add_still(scene.r.inner, 134.5f, c.own_ahead_speed);
    EXPECT_EQ(lane_change_pays(scene.s, i, GapClear{c.leader}), c.expected)
        << (c.leader ? c.leader->gap : -1) << " " << c.own_ahead_speed;
  }
  Scene scene;
  // The same car with an empty target lane would gain from the change, as in the first case above,
  // so the refusal comes from the blocked gap.
  EXPECT_FALSE(lane_change_pays(scene.s, scene.add(scene.inner_route(), 100, 10), GapBlocked{}));
}

TEST(LaneChangeClearsJunction, RefusesACommittedCarAConnectorThatConflictsWithAnother) {
  struct Case {
    const char* name;
    bool committed;
    int other;  // 0 none, 1 on the conflicting connector, 2 committed to it from its lane
    bool short_route;
    bool expected;
  };
  // The check matters once the car is committed to the junction: the first case passes even with a
  // car on the conflicting connector. A committed car needs a connector in its new route, so the
  // short route is refused though the junction is empty.
  for (const Case c : {Case{"not committed", false, 1, false, true}, Case{"committed, junction free", true, 0, false, true},
                       Case{"a car on a conflicting connector", true, 1, false, false},
                       Case{"a car committed to one", true, 2, false, false},
                       Case{"no connector in the new route", true, 0, true, false}}) {
    Scene scene;
    const auto i = scene.add(scene.outer_route(), 380, 5);
    scene.s.cars[i].committed = c.committed ? 1 : 0;
    const SegmentId turn = scene.r.connector(scene.r.inner, scene.r.north);
    const SegmentId crossing = scene.r.connector(scene.r.outer, scene.r.east);
    // The conflict is entered on the turn alone, the connector the car would take, so it has to be
    // found from that side.
    scene.r.g->segments[turn].conflicts = {crossing};  // as if the two paths crossed
    if (c.other == 1) scene.add_still(crossing, 1, 5);
    if (c.other == 2) {
      // This car is still on its lane, 10 m short of the junction, but its route leads over the
      // conflicting connector and it is committed, which counts like being on it.
      const auto j = scene.add({scene.r.outer, crossing, scene.r.east}, 390, 5, mode_placed);
      scene.s.cars[j].committed = 1;
    }
    const std::vector<SegmentId> next =
        c.short_route ? std::vector<SegmentId>{scene.r.inner} : std::vector<SegmentId>{scene.r.inner, turn, scene.r.north};
    EXPECT_EQ(lane_change_clears_junction(scene.s, i, next), c.expected) << c.name;
  }
}

TEST(ApplyLaneChange, KeepsTheCarWhereItStandsThroughTheNudge) {
  for (const std::uint8_t axle_motion : {0, 1}) {
    Scene scene;
    scene.s.settings.axle_motion = axle_motion;
    const auto i = scene.add(scene.inner_route(), 100, 20);
    scene.s.cars[i].lateral = 0.4f;
    // add placed the car without the lateral offset, so it is placed again before its position is
    // noted. Otherwise the 0.4 m would show up as a jump after the change.
    move_car_on_lane(scene.s.cars[i], *scene.r.g, car_axles(scene.s.models[0]), 0, 0, 1, axle_motion != 0);
    const Vec3 before = car_position(scene.s.cars[i]);
    apply_lane_change(scene.s, i, scene.r.outer, scene.outer_route());
    TrafficCar& car = scene.s.cars[i];
    EXPECT_EQ(car.route.front(), scene.r.outer);
    EXPECT_NEAR(car.s, 100, 1e-3);
    EXPECT_NEAR(car.nudge, -3.5f, 1e-3) << "from the plus-side lane back to the minus side, where the car was";
    EXPECT_NEAR(car.nudge_dir.z, -1, 1e-4);
    EXPECT_EQ(car.lane_changes, 1u);
    EXPECT_EQ(car.since_lane_change, 0);
    EXPECT_EQ(car.lane_candidate.kind, LaneCandidate::none);
    // Placed again on the new lane with the nudge, the car has not moved.
    move_car_on_lane(car, *scene.r.g, car_axles(scene.s.models[0]), 0, 0, 1, axle_motion != 0);
    const Vec3 after = car_position(car);
    // The lanes are 3.5 m apart, so a nudge that was missing or had the wrong sign would miss this
    // 5 cm tolerance by metres.
    EXPECT_NEAR(after.x, before.x, 0.05f);
    EXPECT_NEAR(after.z, before.z, 0.05f);
  }
}

// The pass: a free change behind a slow car after seven checks in a row (1.5 s), none while a car
// drives alongside in the target lane, and a required change towards the turning lane, which
// waits as long as a car stays alongside. The first check falls on step 1 and leaves 0.25 s less
// one step, so the checks fall on steps 1, 30, 60, ...
TEST(LaneChangePass, ChangesAfterTheCandidateAgesAndOnlyIntoAClearGap) {
  struct Case {
    const char* name;
    bool required;
    bool blocked;
    int expect_step;  // of the change; 0: none within 800 steps
  };
  // A check every 0.25 s is every 30 steps, so a step is 1/120 s. The checks on steps 1, 30, 60,
  // 90, 120, 150 and 180 are the seven in a row, and the seventh makes the change: 6 x 30 = 180.
  for (const Case c : {Case{"free, clear", false, false, 6 * 30}, Case{"free, blocked", false, true, 0},
                       Case{"required, clear", true, false, 6 * 30}, Case{"required, blocked", true, true, 0}}) {
    Scene scene;
    std::size_t i = 0;
    if (c.required) {
      i = scene.add(scene.outer_route(), 200, 10);
      scene.s.cars[i].lane_requirement = LaneRequirement{scene.r.g->segments[scene.r.inner].end_node, scene.r.north};
    } else {
      i = scene.add(scene.inner_route(), 100, 20);
      scene.add_still(scene.r.inner, 140, 5);
    }
    if (c.blocked) {  // a car alongside on the target lane
      if (c.required)
        scene.add_still(scene.r.inner, 200, 10);
      else
        scene.add_still(scene.r.outer, 100, 20);
    }
    const SegmentId start = scene.s.cars[i].route.front();
    int changed_at = 0;
    // 800 steps are 6.7 s, long enough for a blocked free candidate to pass its 6 s. The proposal
    // has also set the wish timer to at least 30 s, so no second candidate can start before the
    // loop ends.
    for (int step = 1; step <= 800 && changed_at == 0; ++step) {
      // The loop runs this pass without any motion step, so the cars keep their places and a car
      // alongside stays alongside.
      lane_change_pass(scene.s, {});
      if (scene.s.cars[i].route.front() != start) changed_at = step;
    }
    EXPECT_EQ(changed_at, c.expect_step) << c.name;
    EXPECT_EQ(scene.s.cars[i].lane_changes, c.expect_step > 0 ? 1u : 0u) << c.name;
    if (c.blocked) {  // a free candidate is given up after 6 s, a required one stays
      EXPECT_EQ(scene.s.cars[i].lane_candidate.kind, c.required ? LaneCandidate::required : LaneCandidate::none)
          << c.name;
    }
  }
}

TEST(LaneChangePass, LeavesIneligibleCarsAndRunsOnlyWithTheLaneLogic) {
  for (const int variant : {0, 1, 2, 3}) {
    Scene scene;
    const auto i = scene.add(scene.inner_route(), 100, 20);
    // Without a variant this is the free, clear scene of the test above, which changes lanes at
    // step 180. The 400 steps below leave ample time for it, so each variant has to be what keeps
    // the car in its lane.
    scene.add_still(scene.r.inner, 140, 5);
    if (variant == 0) scene.s.lane_logic = 0;
    if (variant == 1) scene.s.cars[i].order = order::Halt{};
    // A nudge that has not run out means the last change is still being carried out sideways, and
    // the pass must not start another on top of it.
    if (variant == 2) scene.s.cars[i].nudge = 0.5f;
    // Swerving is recorded in the state by car id, not on the car itself.
    if (variant == 3) scene.s.swerving.push_back(SwerveRecord{scene.s.cars[i].id});
    for (int step = 0; step < 400; ++step) lane_change_pass(scene.s, {});
    EXPECT_EQ(scene.s.cars[i].route.front(), scene.r.inner) << variant;
    EXPECT_EQ(scene.s.cars[i].lane_changes, 0u) << variant;
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
