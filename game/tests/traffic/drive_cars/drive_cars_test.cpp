#include "brenvik/game/traffic/drive_cars/drive_cars.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/car_hash.hpp"
#include "brenvik/game/traffic/mod/frame_shift.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "traffic/drive_cars/city.hpp"

namespace brenvik::game::traffic {
namespace {

using test::City;

// Counts the jobs handed to it and runs them serially.
class CountingExecutor final : public CarExecutor {
 public:
  void for_each(std::size_t count, const std::function<void(std::size_t)>& job) override {
    ++calls;
    jobs += count;
    for (std::size_t i = 0; i < count; ++i) job(i);
  }
  int calls = 0;
  std::size_t jobs = 0;
};

TEST(DriveCars, AdvancesTheClockAndCountsDownLaneShifts) {
  City c;
  const auto lanes = c.long_lanes();
  const std::size_t i = c.place(lanes[0], 10, 5);
  c.s.cars[i].lane_shift = {0.5f, 1};
  c.step(30);
  EXPECT_NEAR(c.s.clock, 30.0 / 120.0, 1e-12);
  EXPECT_NEAR(c.s.cars[i].lane_shift.time, 0.25f, 1e-5f);
  c.step(60);
  EXPECT_EQ(c.s.cars[i].lane_shift.time, 0.0f);
  EXPECT_GT(c.s.cars[i].s, 10.0f);  // the speed pass and kinematic update drove it
}

TEST(DriveCars, PlansARouteTowardsADriveToPointEveryTwoSeconds) {
  City c;
  const auto lanes = c.long_lanes();
  const std::size_t i = c.place(lanes[0], 10, 0);
  // Far from every lane: the route and the stop point stay, and the search is tried 2 s later.
  c.s.cars[i].order = order::DriveTo{5000, 0, 5000};
  c.s.cars[i].stop_at = 33.0f;
  const auto route = c.s.cars[i].route;
  c.step();
  EXPECT_FLOAT_EQ(c.s.cars[i].replan_timer, 2.0f);
  EXPECT_EQ(c.s.cars[i].stop_at, 33.0f);
  c.step(100);
  EXPECT_NEAR(c.s.cars[i].replan_timer, 2.0f - 100.0f / 120, 1e-4f);
  // A point beside another lane: the car plans to it and stops there.
  const RoadSegment& goal = c.graph->segments[lanes[3]];
  const SegmentPlace at = segment_point_at(goal, goal.length / 2);
  c.s.cars[i].order = order::DriveTo{at.point.x, at.point.y, at.point.z};
  c.s.cars[i].replan_timer = 0;
  c.step();
  ASSERT_TRUE(c.s.cars[i].stop_at);
  EXPECT_NEAR(*c.s.cars[i].stop_at, goal.length / 2, 0.5f);
  EXPECT_NE(std::find(c.s.cars[i].route.begin(), c.s.cars[i].route.end(), lanes[3]), c.s.cars[i].route.end());
  // Without a target the timer and the stop point go.
  c.s.cars[i].order = order::None{};
  c.step();
  EXPECT_EQ(c.s.cars[i].replan_timer, 0.0f);
  EXPECT_FALSE(c.s.cars[i].stop_at);
}

TEST(DriveCars, StepsBodiesInParallelFromFourUnlessOneChasesACar) {
  struct Case {
    int bodies;
    bool chase;
    bool parallel;
  } cases[] = {{3, false, false}, {4, false, true}, {4, true, false}};
  for (const auto& k : cases) {
    City c;
    const auto lanes = c.long_lanes();
    for (int b = 0; b < k.bodies; ++b) make_car_physical(c.s, c.place(lanes[b], 20, 5));
    c.place(lanes[5], 20, 5);  // kinematic
    if (k.chase) c.s.cars[0].order = order::Pursue{pursuit::Car{c.s.cars[1].id}};
    CountingExecutor counting;
    c.step(1, &counting);
    EXPECT_EQ(counting.calls, k.parallel ? 1 : 0) << k.bodies << k.chase;
    if (k.parallel) {
      EXPECT_EQ(counting.jobs, static_cast<std::size_t>(k.bodies));
    }
  }
}

TEST(DriveCars, APhysicalCarGoesBackToItsLaneOnlyThreeSecondsAfterItsLastContact) {
  City c;
  const auto lanes = c.long_lanes();
  const std::size_t i = c.place(lanes[0], 20, 6);
  make_car_physical(c.s, i);
  c.s.cars[i].since_hit = 0;
  int physical_steps = 0;
  while (is_body(c.s.cars[i]) && physical_steps < 1200) {
    c.step();
    ++physical_steps;
  }
  ASSERT_FALSE(is_body(c.s.cars[i]));
  // It needs 3 s since its contact, counted by the upkeep at 1/120 s a step.
  EXPECT_GE(physical_steps, 360);
  EXPECT_LE(physical_steps, 362);
  const TrafficCar& car = c.s.cars[i];
  EXPECT_TRUE(std::holds_alternative<AxleTrack>(car.motion));  // axle motion is on by default
  EXPECT_LE(std::fabs(car.lateral), 1.1f);
  EXPECT_GT(car.v, 0.5f);
  const float s_then = car.s;
  c.step(120);
  EXPECT_GT(c.s.cars[i].s, s_then + 0.5f);  // and drives on kinematically
}

// A parked car's body that stands still is not stepped until a push gives it speed; then it moves
// as before and, standing again, sleeps again.
TEST(DriveCars, AParkedCarStandingStillSleepsUntilItIsPushed) {
  City c;
  const std::size_t i = c.place(c.long_lanes()[0], 20, 0, halt_order);
  c.s.cars[i].mode = mode_placed;
  make_car_physical(c.s, i);
  const auto body = [&]() -> VehicleState& { return *std::get<Body>(c.s.cars[i].motion).state; };
  c.step(240);
  // The vehicle step sets prev_position to the position it starts from: a mark left there stays
  // while the car sleeps.
  const Vec3 mark{1e6f, 0, 0};
  body().prev_position = mark;
  c.step(10);
  EXPECT_EQ(body().prev_position, mark);
  const Vec3 before = body().position;
  push_car(c.s, c.s.cars[i].id, {0, 0, 0}, {0, 0, 3.0f * body().params.mass}, 0);
  c.step(60);
  EXPECT_NE(body().prev_position, mark);
  EXPECT_GT(std::hypot(body().position.x - before.x, body().position.z - before.z), 0.2f);
  c.step(1200);
  body().prev_position = mark;
  c.step(10);
  EXPECT_EQ(body().prev_position, mark);
}

TEST(DriveCars, ACrashedCarStandingInItsHitPauseShowsHazards) {
  City c;
  const auto lanes = c.long_lanes();
  const std::size_t i = c.place(lanes[0], 20, 0);
  make_car_physical(c.s, i);
  c.s.cars[i].hit_pause = 1.0f;
  c.step();
  EXPECT_EQ(c.s.cars[i].lights, 3);
  const float start_delay = -static_cast<float>(lowbias32(c.s.cars[i].id.value ^ 0x27D4EB2Fu) & 0xFF) / 100.0f;
  EXPECT_FLOAT_EQ(c.s.cars[i].blink_phase, start_delay + 1.0f / 120);
  c.step(60);
  EXPECT_EQ(c.s.cars[i].lights, 3);  // they stay while it stands
  // A reserved car's lights never change, but its blink timer runs.
  const std::size_t r = c.place(lanes[1], 20, 0);
  c.s.cars[r].reserved = 1;
  c.s.cars[r].lights = 2;
  const float phase = c.s.cars[r].blink_phase;
  c.step();
  EXPECT_EQ(c.s.cars[r].lights, 2);
  EXPECT_FLOAT_EQ(c.s.cars[r].blink_phase, phase + 1.0f / 120);
}

// A physical car's hazards go off when it roams off faster than 4 m/s, by its body's speed;
// slower, or halted, an ambient car keeps them; a kinematic car never keeps them.
TEST(DriveCars, HazardsGoOffForAPhysicalCarRoamingOffFasterThanFourMetresASecond) {
  struct Case {
    const char* name;
    DrivingOrder order;
    float v;
    bool physical;
    std::uint8_t lights;
  } cases[] = {
      {"roaming at 6 m/s", order::Roam{}, 6, true, 0},
      {"roaming at 2 m/s", order::Roam{}, 2, true, 3},
      {"halted at 6 m/s", order::Halt{}, 6, true, 3},
      {"kinematic, standing", order::Roam{}, 0, false, 0},
  };
  for (const Case& k : cases) {
    City c;
    const std::size_t i = c.place(c.long_lanes()[0], 20, k.v, k.order);
    if (k.physical) make_car_physical(c.s, i);
    c.s.cars[i].lights = 3;
    c.step();
    EXPECT_EQ(c.s.cars[i].lights, k.lights) << k.name;
  }
}

TEST(DriveCars, WithLevelModeOffNoCarShowsAnIndicator) {
  City c;
  c.s.settings.level_mode = 0;
  for (SegmentId lane : c.long_lanes()) c.place(lane, 5, 8);
  for (int k = 0; k < 600; ++k) {
    c.step();
    for (const TrafficCar& car : c.s.cars) ASSERT_TRUE(car.lights == 0 || car.lights == 3) << k;
  }
  // With it on, cars indicate before their turns.
  City on;
  for (SegmentId lane : on.long_lanes()) on.place(lane, 5, 8);
  bool indicated = false;
  for (int k = 0; k < 600 && !indicated; ++k) {
    on.step();
    for (const TrafficCar& car : on.s.cars) indicated = indicated || car.lights == 1 || car.lights == 2;
  }
  EXPECT_TRUE(indicated);
}

TEST(DriveCars, ARiderRunOverIsRemovedAndReported) {
  City c;
  const auto lanes = c.long_lanes();
  RiderSettings rs;
  rs.half_length = 0.9f, rs.wheel_radius = 0.34f, rs.wheelbase = 1.05f, rs.gear_ratio = 2.5f;
  c.s.rider_settings = rs;
  const std::size_t i = c.place(lanes[0], 30, 10);
  // A rider standing right in front of the car.
  TrafficRider rider;
  rider.id = 501;
  rider.path = {lanes[0]};
  rider.s = 31;  // a metre ahead of the car's centre, inside its box
  rider.position = car_position(c.s.cars[i]) + car_forward(c.s.cars[i]) * 2.5f;
  rider.direction = car_forward(c.s.cars[i]);
  c.s.riders.push_back(rider);
  c.step();
  EXPECT_TRUE(c.s.riders.empty());
  EXPECT_EQ(c.s.released_riders, (std::vector<std::uint32_t>{501}));
  ASSERT_FALSE(c.s.events.empty());
  const TrafficEvent& e = c.s.events.back();
  EXPECT_EQ(e.kind(), 0u);
  EXPECT_EQ(e.id, c.s.cars[i].id.value);
  const RiderHit& hit = std::get<event::RiderHitByCar>(e.payload).hit;
  EXPECT_EQ(hit.rider, 501u);
  EXPECT_GE(hit.relative_speed, 1.5f);
  EXPECT_EQ(c.s.car_states.size(), c.s.cars.size());  // the car states are back in the state
}

TEST(DriveCars, ReportsInPhaseOrderContactsBeforeRidersRunOver) {
  City c;
  const auto lanes = c.long_lanes();
  RiderSettings rs;
  rs.half_length = 0.9f, rs.wheel_radius = 0.34f, rs.wheelbase = 1.05f, rs.gear_ratio = 2.5f;
  c.s.rider_settings = rs;
  // Car 0 (physical, fast) runs into car 1 on one lane; car 2 stands over a rider on another.
  const float length = c.s.models[0].max_z - c.s.models[0].min_z;
  const std::size_t striker = c.place(lanes[1], 40 - length + 0.3f, 12);
  c.place(lanes[1], 40, 0);
  make_car_physical(c.s, striker);
  const std::size_t over = c.place(lanes[0], 30, 10);
  TrafficRider rider;
  rider.id = 9;
  rider.path = {lanes[0]};
  rider.s = 31;
  rider.direction = car_forward(c.s.cars[over]);
  c.s.riders.push_back(rider);
  c.step();
  std::vector<std::uint32_t> kinds;
  for (const TrafficEvent& e : c.s.events)
    if (e.kind() == 5 || e.kind() == 0) kinds.push_back(e.kind());
  EXPECT_EQ(kinds, (std::vector<std::uint32_t>{5, 0}));
}

TEST(DriveCars, AReservedBodyRollsOnlyWhileWokenAndKeepsNoContacts) {
  City c;
  const auto lanes = c.long_lanes();
  const std::size_t i = c.place(lanes[0], 30, 6);
  make_car_physical(c.s, i);
  TrafficCar& car = c.s.cars[i];
  car.reserved = 1;
  VehicleState& body = *std::get<Body>(car.motion).state;
  const Vec3 start = body.position;
  c.step(60);
  EXPECT_EQ(body.position, start);  // not woken: it does not move
  car.wake = c.s.clock + 1.0;
  body.object_hits.push_back({});
  body.contact_flags = 1;
  c.step(60);
  EXPECT_GT(length(body.position - start), 1.0f);  // rolling on with no command
  EXPECT_TRUE(body.object_hits.empty());
  EXPECT_EQ(body.contact_flags, 0);
  EXPECT_TRUE(c.s.contacts.empty());
  c.step(61);  // past the deadline
  const Vec3 frozen = body.position;
  c.step(30);
  EXPECT_EQ(body.position, frozen);
  EXPECT_EQ(car.s, 30.0f);  // never driven: no upkeep
}

TEST(DriveCars, ThePlayersCarPushesTrafficAndReportsTheHit) {
  City c;
  const auto lanes = c.long_lanes();
  const std::size_t i = c.place(lanes[0], 40, 0);
  const VehicleParams& p = c.s.models[0].params;
  const Vec3 f = car_forward(c.s.cars[i]);
  const float yaw = std::atan2(f.x, f.z);
  const Quat q{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
  const float length = c.s.models[0].max_z - c.s.models[0].min_z;
  const Vec3 origin = car_position(c.s.cars[i]) - f * (length - 0.4f);
  VehicleState player = new_vehicle_state(p, origin + rotate(q, {p.centre_x, p.cog_height, p.cog_z}), q, f * 12.0f);
  c.input.player_car = &player;
  c.step();
  ASSERT_TRUE(is_body(c.s.cars[i]));
  bool reported = false;
  for (const TrafficEvent& e : c.s.events)
    if (const auto* h = std::get_if<event::Hit>(&e.payload)) reported = reported || (h->striker_kind == 1 && h->struck == c.s.cars[i].id.value);
  EXPECT_TRUE(reported);
  EXPECT_LT(dot(player.velocity, f), 12.0f);
}

// A region move carries the traffic onto the same streets in a frame 300 m away: every car keeps
// its axle track, and its next step puts it where the same step puts it without the move (moved
// by the offset), with no jump of its heading or its place.
TEST(DriveCars, ACarKeepsItsPlaceAndItsAxlesAcrossARegionMove) {
  const Vec3 offset{300, 0, -200};
  const auto place_cars = [](City& c) {
    for (const SegmentId lane : c.long_lanes()) c.place(lane, 15, 10);
    c.step(90);
  };
  City moved, stayed;
  place_cars(moved);
  place_cars(stayed);
  auto shifted = std::make_shared<RoadGraph>(*moved.graph);
  for (RoadSegment& segment : shifted->segments)
    for (Vec3& point : segment.points) point -= offset;
  pack_polylines(*shifted);
  const auto same = [](std::uint32_t id) { return std::optional<std::uint32_t>(id); };
  rebase_road_graph(moved.s, offset, shifted, same, same);
  for (const TrafficCar& car : moved.s.cars) EXPECT_TRUE(std::holds_alternative<AxleTrack>(car.motion)) << car.id.value;
  moved.step();
  stayed.step();
  ASSERT_EQ(moved.s.cars.size(), stayed.s.cars.size());
  int compared = 0;
  for (std::size_t k = 0; k < moved.s.cars.size(); ++k) {
    const auto* after = std::get_if<AxleTrack>(&moved.s.cars[k].motion);
    const auto* control = std::get_if<AxleTrack>(&stayed.s.cars[k].motion);
    if (!after || !control) continue;
    EXPECT_LT(distance(after->pose.position, control->pose.position - offset), 0.01f) << moved.s.cars[k].id.value;
    EXPECT_LT(distance(after->rear_axle, control->rear_axle - offset), 0.01f) << moved.s.cars[k].id.value;
    ++compared;
  }
  EXPECT_GT(compared, 15);
}

}  // namespace
}  // namespace brenvik::game::traffic
