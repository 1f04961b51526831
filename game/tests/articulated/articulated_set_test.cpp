/*
 * Checks the physics of bodies made of linked parts, using trains of 10 m carriages and a 1200 kg
 * car. A test adds a body under a key, lets a car run into it through articulated_contacts or
 * advances it with articulated_step, then compares the set with figures worked out by hand.
 * Contacts change both the car and the body and append to the set's events. Those events last only
 * until the next step, so they have to be read in between.
 */
#include "brenvik/game/articulated/articulated_set.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

// Given as the second and third figures of articulated_add, this keeps a body attached and its
// links whole however hard it is hit. Tests that want a break pass finite limits.
constexpr float inf = std::numeric_limits<float>::infinity();

// A train of `count` carriages of 10 m along +z, 3 m wide and high, front first, on the floor.
std::vector<ArticulatedPartInput> train(int count, float x = 0) {
  std::vector<ArticulatedPartInput> out;
  for (int i = 0; i < count; ++i) {
    // Each carriage is 10 m long with a 1 m gap behind it, so carriage 1 runs from z -11 to -21
    // and has its centre at -16.
    const float front = -11.0f * static_cast<float>(i);
    out.push_back({{x, 0, front}, {x, 0, front - 10}, 1.5f, 3});
  }
  return out;
}

// A car of 1200 kg, 4.4 m long and 1.8 m wide, its centre of mass 0.5 m up, at `at` facing `yaw`.
VehicleState car(Vec3 at, float yaw, Vec3 velocity) {
  VehicleState s;
  s.params.mass = 1200;
  s.params.inertia = {1800, 2000, 600};
  s.params.cog_height = 0.5f;
  s.params.shape.bounds_min = {-0.9f, 0, -2.2f};
  s.params.shape.bounds_max = {0.9f, 1.4f, 2.2f};
  s.position = at;
  // A rotation by yaw about the y axis. Yaw 0 faces +z, and a quarter turn faces +x, which lays
  // the car's 4.4 m length along x.
  s.orientation = {0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
  s.velocity = velocity;
  return s;
}

TEST(Articulated, AddBuildsPartsLinksAndMasses) {
  ArticulatedSet set;
  articulated_add(set, 7, {30000, inf, inf}, train(1), 5);
  EXPECT_TRUE(set.bodies.at(7).links.empty());
  // Adding under a key already in use updates that body: its one part becomes three, with a link
  // between each neighbouring pair.
  articulated_add(set, 7, {30000, inf, inf}, train(3), 5);
  const ArticulatedBody& b = set.bodies.at(7);
  ASSERT_EQ(b.parts.size(), 3u);
  EXPECT_EQ(b.links, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_FLOAT_EQ(b.parts[1].centre.z, -16.0f);
  EXPECT_FLOAT_EQ(b.parts[1].half_length, 5.0f);
  EXPECT_FLOAT_EQ(b.parts[1].yaw, 0.0f);
  // The mass given is for the whole body and is shared equally: 30000 / 3.
  EXPECT_FLOAT_EQ(b.parts[1].mass, 10000.0f);
  EXPECT_FLOAT_EQ(b.parts[2].velocity.z, 5.0f);
  EXPECT_EQ(b.speed, 5.0f);
  // A part with no horizontal extent keeps its old yaw.
  auto moved = train(3);
  moved[0].front = moved[0].back;
  articulated_add(set, 7, {30000, inf, inf}, moved, 5);
  EXPECT_FLOAT_EQ(set.bodies.at(7).parts[0].yaw, 0.0f);
}

TEST(Articulated, SweepDropsBodiesNotAddedSinceTheLastOne) {
  ArticulatedSet set;
  articulated_add(set, 1, {1000, inf, inf}, train(2), 0);
  articulated_add(set, 2, {1000, inf, inf}, train(2, 20), 0);
  // This call also removes bodies, namely those not added since the previous call. Both were just
  // added, so both stay, but their marks are now gone. Before the second call only body 2 is added
  // again, so body 1 is dropped.
  articulated_clear_marks(set);
  EXPECT_EQ(set.bodies.size(), 2u);
  articulated_add(set, 2, {1000, inf, inf}, train(2, 20), 0);
  articulated_clear_marks(set);
  ASSERT_EQ(set.bodies.size(), 1u);
  EXPECT_TRUE(set.bodies.contains(2));
}

TEST(Articulated, CarBouncesOffTheSideOfAnAttachedTrain) {
  ArticulatedSet set;
  articulated_add(set, 3, {30000, inf, inf}, train(2), 2);
  // Driving along +x into the first carriage's side, its box just touching.
  VehicleState c = car({-1.5f - 2.1f, 0.5f, -5}, std::numbers::pi_v<float> / 2, {10, 0, 0});
  c.angular_velocity = {0.1f, 0, 0.2f};
  std::vector<ArticulatedContact> out;
  articulated_contacts(set, c, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key, 3u);
  // The normal points from the train towards the car.
  EXPECT_NEAR(out[0].normal.x, -1.0f, 1e-5f);
  EXPECT_NEAR(out[0].closing_speed, 10.0f, 0.5f);
  EXPECT_NEAR(c.velocity.x, -0.15f * 10, 0.2f);  // bounced off the track-held body, restitution 0.15
  EXPECT_EQ(c.angular_velocity.x, 0.1f);               // roll and pitch rates untouched
  EXPECT_EQ(c.angular_velocity.z, 0.2f);
  const ArticulatedBody& b = set.bodies.at(3);
  EXPECT_FALSE(b.detached);
  EXPECT_NEAR(b.speed, 2.0f + b.speed_change, 1e-6f);
  // The body takes the opposite of the impulse along its heading: -(J.d) / total mass.
  EXPECT_NE(b.speed_change, 0.0f);
  // The car started with no speed along z, so its z momentum now is the whole impulse in that
  // direction. Each 1 m/s it gains there changes the train's speed by -1200 / 30000 = -0.04 m/s.
  EXPECT_NEAR(b.speed_change, -(c.velocity.z * 1200) / 30000, 1e-5f);
  ASSERT_EQ(set.events.size(), 1u);
  EXPECT_EQ(set.events[0].kind(), 2u);
}

TEST(Articulated, OverlappingCarMovingAwayIsOnlyPushedOut) {
  ArticulatedSet set;
  articulated_add(set, 3, {30000, inf, inf}, train(1), 0);
  // The nose is at -3.5 + 2.2 = -1.3, which is 0.2 m inside the side, while the car backs off at 3
  // m/s.
  VehicleState c = car({-1.5f - 2.2f + 0.2f, 0.5f, -5}, std::numbers::pi_v<float> / 2, {-3, 0, 0});
  std::vector<ArticulatedContact> out;
  const float before = c.position.x;
  articulated_contacts(set, c, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(set.events.empty());
  // The push leaves 5 mm of overlap, so the car moves by 0.195 m and keeps its velocity.
  EXPECT_NEAR(c.position.x, before - (0.2f - 0.005f), 1e-3f);
  EXPECT_EQ(c.velocity.x, -3.0f);
}

TEST(Articulated, HardSideImpactDetachesAndBreaksLinks) {
  ArticulatedSet set;
  articulated_add(set, 4, {3000, 1000, 1000}, train(3), 3);
  // The car meets the middle carriage at its centre with a momentum of 1200 * 15 = 18000 kg m/s,
  // far above both limits of 1000.
  VehicleState c = car({-1.5f - 2.1f, 0.5f, -16}, std::numbers::pi_v<float> / 2, {15, 0, 0});
  std::vector<ArticulatedContact> out;
  articulated_contacts(set, c, out);
  const ArticulatedBody& b = set.bodies.at(4);
  EXPECT_TRUE(b.detached);
  // Once detached, the body no longer moves as one along its track; each part carries its own
  // velocity.
  EXPECT_EQ(b.speed, 0.0f);
  // The order is fixed: the detachment first, then the broken links from the front, then the hit
  // itself.
  ASSERT_EQ(set.events.size(), 4u);
  EXPECT_EQ(set.events[0].kind(), 0u);
  EXPECT_EQ(set.events[1].what, (decltype(set.events[1].what){articulated_event::LinkBroke{0}}));
  EXPECT_EQ(set.events[2].what, (decltype(set.events[2].what){articulated_event::LinkBroke{1}}));
  EXPECT_EQ(set.events[3].kind(), 2u);
  EXPECT_GT(b.parts[1].velocity.x, 0.0f);  // the struck carriage is pushed away
  EXPECT_NEAR(b.parts[0].velocity.z, 3.0f, 1e-5f);  // the others keep the train's speed
}

TEST(Articulated, HeadOnImpactNeverDetaches) {
  ArticulatedSet set;
  articulated_add(set, 4, {3000, 1, 1}, train(1), 0);
  // Facing -z, the car's nose is at 2.1 - 2.2 = -0.1, just past the train's front at z 0. The
  // limits of 1 are tiny, but the blow comes along the track.
  VehicleState c = car({0, 0.5f, 2.1f}, std::numbers::pi_v<float>, {0, 0, -20});
  std::vector<ArticulatedContact> out;
  articulated_contacts(set, c, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(set.bodies.at(4).detached);
  EXPECT_LT(set.bodies.at(4).speed, 0.0f);  // pushed back along its track
}

TEST(Articulated, DetachedPartSlidesToAStop) {
  const auto floor = testkit::sim::flat_floor();
  ArticulatedSet set;
  articulated_add(set, 1, {5000, inf, inf}, train(1), 1);
  set.bodies.at(1).detached = 1;
  int steps = 0;
  // The cap on steps makes a part that never slows down fail the check below instead of hanging
  // the test.
  while (set.bodies.at(1).parts[0].velocity.z > 0 && steps < 1000) {
    articulated_step(set, floor, 1.0f / 120.0f);
    ++steps;
  }
  // Friction slows the part by 4.905 m/s², half of gravity. From 1 m/s it stops after 0.204 s,
  // about 24 steps, and 1 / (2 * 4.905) = 0.102 m further on.
  EXPECT_NEAR(steps / 120.0f, 1.0f / 4.905f, 0.02f);
  EXPECT_NEAR(set.bodies.at(1).parts[0].centre.z, -5 + 1 / (2 * 4.905f), 0.02f);
}

TEST(Articulated, LinkedPartsBentTooFarArePulledBack) {
  const auto floor = testkit::sim::flat_floor();
  ArticulatedSet set;
  auto parts = train(2);
  parts[1] = {{0, 0, -10}, {7.0710678f, 0, -17.0710678f}, 1.5f, 3};  // bent by 45 degrees behind
  articulated_add(set, 1, {4000, inf, inf}, parts, 0);
  articulated_add(set, 1, {4000, inf, inf}, parts, 0);
  set.bodies.at(1).detached = 1;
  set.bodies.at(1).parts[0].mass = 1000;  // the lighter front moves more
  articulated_step(set, floor, 1.0f / 120.0f);
  const auto& b = set.bodies.at(1);
  const float bend = b.parts[1].yaw - b.parts[0].yaw;
  // The rear carriage starts at a yaw of -0.785, and the joint allows 0.6. The excess of 0.185 is
  // what the two parts turn between them, as the last check confirms.
  EXPECT_NEAR(bend, -0.6f, 1e-4f);
  const float front_turn = std::abs(b.parts[0].yaw);
  const float back_turn = std::abs(b.parts[1].yaw + std::numbers::pi_v<float> / 4);
  EXPECT_GT(front_turn, back_turn);
  EXPECT_NEAR(front_turn + back_turn, std::numbers::pi_v<float> / 4 - 0.6f, 1e-4f);
}

TEST(Articulated, StepEmptiesLastStepsEvents) {
  const auto floor = testkit::sim::flat_floor();
  ArticulatedSet set;
  articulated_add(set, 3, {30000, inf, inf}, train(1), 0);
  VehicleState c = car({-1.5f - 2.1f, 0.5f, -5}, std::numbers::pi_v<float> / 2, {10, 0, 0});
  std::vector<ArticulatedContact> out;
  articulated_contacts(set, c, out);
  ASSERT_EQ(set.events.size(), 1u);
  articulated_step(set, floor, 1.0f / 120.0f);
  EXPECT_TRUE(set.events.empty());
}

TEST(Articulated, ShiftMovesPartsAndHitPoints) {
  ArticulatedSet set;
  articulated_add(set, 3, {30000, inf, inf}, train(1), 0);
  VehicleState c = car({-1.5f - 2.1f, 0.5f, -5}, std::numbers::pi_v<float> / 2, {10, 0, 0});
  std::vector<ArticulatedContact> out;
  articulated_contacts(set, c, out);
  const auto hit = std::get<articulated_event::CarHit>(set.events[0].what);
  const ArticulatedPart before = set.bodies.at(3).parts[0];
  // The shift is subtracted from positions, also from the hit points of events still waiting to be
  // read. Velocities do not depend on the origin and stay as they are.
  shift_articulated(set, {100, 0, 100});
  const ArticulatedPart& after = set.bodies.at(3).parts[0];
  EXPECT_EQ(after.centre, (Vec3{before.centre.x - 100, before.centre.y, before.centre.z - 100}));
  EXPECT_EQ(after.velocity, before.velocity);
  const auto moved = std::get<articulated_event::CarHit>(set.events[0].what);
  EXPECT_EQ(moved.point, (Vec3{hit.point.x - 100, hit.point.y, hit.point.z - 100}));
}

TEST(Articulated, DetachedPartStopsAtAWall) {
  const auto w = testkit::sim::box({5, 0, -40}, {6, 0, 40}, 10);
  ArticulatedSet set;
  articulated_add(set, 1, {5000, inf, inf}, train(1), 0);
  auto& body = set.bodies.at(1);
  body.detached = 1;
  // The side starts 3.5 m short of the wall. Sliding from 8 m/s under friction alone would take
  // the part about 6.5 m, so it does reach the wall.
  body.parts[0].velocity = {8, 0, 0};
  for (int i = 0; i < 240; ++i) articulated_step(set, w, 1.0f / 120.0f);
  EXPECT_LT(body.parts[0].centre.x + body.parts[0].half_width, 5.05f);
  EXPECT_LE(body.parts[0].velocity.x, 0.0f + 1e-4f);
}

TEST(Articulated, NonFinitePartsArePutBackAndANonFiniteCarIsIgnored) {
  const auto floor = testkit::sim::flat_floor();
  ArticulatedSet set;
  articulated_add(set, 1, {5000, inf, inf}, train(2), 0);
  auto& body = set.bodies.at(1);
  body.detached = 1;
  const Vec3 centre = body.parts[1].centre;
  body.parts[1].velocity = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
  articulated_step(set, floor, 1.0f / 120.0f);
  for (const auto& p : body.parts) {
    EXPECT_TRUE(std::isfinite(p.centre.x) && std::isfinite(p.velocity.x) && std::isfinite(p.yaw));
  }
  // The bad part goes back to where it was before the step and loses its velocity, so the NaN does
  // not spread through the link.
  EXPECT_EQ(body.parts[1].centre, centre);
  EXPECT_EQ(body.parts[1].velocity, (Vec3{}));

  VehicleState c = car({-1.5f - 2.1f, 0.5f, -5}, std::numbers::pi_v<float> / 2, {10, 0, 0});
  // The same pose gives a contact in the tests above, so the infinite spin alone is why none is
  // reported here.
  c.angular_velocity = {0, std::numeric_limits<float>::infinity(), 0};
  std::vector<ArticulatedContact> out;
  articulated_contacts(set, c, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(std::isfinite(body.parts[0].velocity.x));
}

}  // namespace
}  // namespace brenvik::game
