// Physical cars of the driving step against the world: a post they hit, a zone they drive
// through and a barrier, with what the step moves into the traffic state's lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "traffic/drive_cars/city.hpp"

namespace brenvik::game::traffic {
namespace {

using test::City;
using testkit::sim::FloorWithObjects;

// A physical car driving flat out along its (straight) lane from s = 20.
std::size_t driving_car(City& c, SegmentId lane) {
  const std::size_t i = c.place(lane, 20, 8, order::Controls{DriveInput{1, 0, 0, 0, 0}});
  // The car is addressed by its index in the state, so it has to be placed first; from here on its
  // motion holds a Body, which the tests below read with std::get.
  make_car_physical(c.s, i);
  return i;
}

Vec3 lane_point(const City& c, SegmentId lane, float s) { return segment_point_at(c.graph->segments[lane], s).point; }

TEST(DriveCarsWorld, APostHitIsDrainedIntoTheContactsAndTheImpactList) {
  City c;
  const SegmentId lane = c.long_lanes()[0];
  NearObjectBody lamp;
  lamp.section_number = 4;
  lamp.placed_position = 17;
  // The post stands 12 m ahead of the car, which starts at s = 20.
  lamp.position = lane_point(c, lane, 32) + Vec3{0, 0.1f, 0};
  lamp.model_value = 0.1f;
  const FloorWithObjects world(testkit::sim::flat_floor().triangles(), {lamp}, 8);
  c.input.world = &world;
  const std::size_t i = driving_car(c, lane);
  // 240 steps of 1/120 s make 2 s; at its starting 8 m/s the car would need 1.5 s for the 12 m to
  // the post.
  c.step(240);
  // The list must be known to hold something before its first entry is read, so this check ends
  // the test on failure.
  ASSERT_FALSE(c.s.contacts.empty());
  EXPECT_EQ(c.s.contacts[0].section_number, 4u);
  EXPECT_EQ(c.s.contacts[0].placed_position, 17u);
  EXPECT_EQ(c.s.contacts[0].hard, 1);
  ASSERT_FALSE(c.s.impacts.empty());
  EXPECT_GT(c.s.impacts[0].closing_speed, 5.0f);
  // The whole run lasts 2 s, so a timer restarted by the hit must read less than that.
  EXPECT_LT(c.s.cars[i].since_impact, 2.0f);
  const TrafficCar& car = c.s.cars[i];
  EXPECT_TRUE(std::get<Body>(car.motion).state->object_hits.empty());  // drained every step
  EXPECT_LT(car.s, 32.0f);  // the post stopped it
}

TEST(DriveCarsWorld, ArticulatedEventsAreEmptiedEveryStepWithoutBodiesOrAWorld) {
  City c;
  const ArticulatedEvent left{9, articulated_event::Detached{}};
  // The last body swept: no articulated step runs.
  c.s.articulated.events = {left, left};
  c.step();
  EXPECT_TRUE(c.s.articulated.events.empty());
  // A body but no world.
  articulated_add(c.s.articulated, 9, {5000, 1e9f, 1e9f}, {{{3, 0, -300}, {-3, 0, -300}, 0.5f, 2}}, 0);
  c.input.world = nullptr;
  // The first step emptied the list, so it is filled again; otherwise the second check would hold
  // without testing anything.
  c.s.articulated.events = {left};
  c.step();
  EXPECT_TRUE(c.s.articulated.events.empty());
}

TEST(DriveCarsWorld, AZoneUnderTheWheelsIsReportedWithTheWheelMask) {
  City c;
  const SegmentId lane = c.long_lanes()[0];
  const Vec3 at = lane_point(c, lane, 40);
  NearObjectBody zone;
  zone.has_box = 1;
  zone.kind_byte = 5;
  // Four rows of four: the axes scaled by 8, 1 and 8, then the lane point at s = 40 as the origin.
  zone.box = {8, 0, 0, 0, 0, 1, 0, 0, 0, 0, 8, 0, at.x, at.y, at.z, 1};
  zone.position = at;
  zone.model_value = 6;
  const FloorWithObjects world(testkit::sim::flat_floor().triangles(), {zone}, 8);
  c.input.world = &world;
  const std::size_t i = driving_car(c, lane);
  c.step(240);
  bool reported = false;
  // One record of this car with a wheel bit set is enough; records of other cars or with an empty
  // mask don't count.
  for (const CarHit& hit : c.s.hits) reported = reported || (hit.car == c.s.cars[i].id && hit.wheel_mask != 0);
  EXPECT_TRUE(reported);
}

TEST(DriveCarsWorld, ABarrierAcrossTheLaneStopsTheCarAndRecordsTheImpact) {
  City c;
  const SegmentId lane = c.long_lanes()[0];
  const Vec3 a = lane_point(c, lane, 35), dir = segment_point_at(c.graph->segments[lane], 35).direction;
  // The lane direction turned a quarter in the ground plane and scaled to 6 m: a direction of (0,
  // 0, 1) gives (6, 0, 0), so the barrier runs 12 m from a - across to a + across.
  const Vec3 across{dir.z * 6, 0, -dir.x * 6};
  std::vector<testkit::sim::FakeTriangle> tris = testkit::sim::flat_floor().triangles();
  // A barrier facing the car (cars meet barriers; plain walls belong to the characters).
  testkit::sim::add_wall(tris, a - across, a + across, 3, testkit::sim::FakeKind::barrier);
  // The triangles are moved out here, so the barrier has to be in the list already.
  const testkit::sim::FakeFrameCollision world(std::move(tris));
  c.input.world = &world;
  const std::size_t i = driving_car(c, lane);
  // The barrier is 15 m ahead, under 2 s away at 8 m/s, so the 3 s run leaves the car over a
  // second pressing against it at full throttle.
  c.step(360);
  const TrafficCar& car = c.s.cars[i];
  EXPECT_LT(car.s, 35.0f);
  EXPECT_FALSE(c.s.impacts.empty());
  EXPECT_LT(car.v, 3.0f);
}

TEST(DriveCarsWorld, ABodyThatTurnsNonFiniteAgainstAPostLeavesNoNaNInTheLists) {
  City c;
  const SegmentId lane = c.long_lanes()[0];
  NearObjectBody lamp;
  lamp.section_number = 4;
  lamp.placed_position = 17;
  // Only 1.5 m ahead of the car's place: two steps at 8 m/s cover about 0.13 m, so the post must
  // be within the body's reach from the start.
  lamp.position = lane_point(c, lane, 21.5f) + Vec3{0, 0.1f, 0};
  lamp.model_value = 0.1f;
  const FloorWithObjects world(testkit::sim::flat_floor().triangles(), {lamp}, 8);
  c.input.world = &world;
  const std::size_t i = driving_car(c, lane);
  // Set after the car became physical, because the body's state exists only from then on.
  std::get<Body>(c.s.cars[i].motion).state->velocity.x = std::numeric_limits<float>::quiet_NaN();
  c.step(2);
  const VehicleState& body = *std::get<Body>(c.s.cars[i].motion).state;
  EXPECT_TRUE(finite(body.position) && finite(body.velocity));
  EXPECT_TRUE(std::isfinite(c.s.cars[i].v));
  // Both loops also pass on empty lists: the rule is that whatever was recorded is finite, not
  // that a hit was recorded.
  for (const ObjectHit& hit : c.s.contacts) EXPECT_TRUE(finite(hit.point) && finite(hit.velocity) && finite(hit.push));
  for (const ImpactRecord& impact : c.s.impacts) EXPECT_TRUE(finite(impact.point) && std::isfinite(impact.closing_speed));
}

}  // namespace
}  // namespace brenvik::game::traffic
