#include "brenvik/game/traffic/physical/contact_passes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "brenvik/game/traffic/car/body_contact.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "traffic/physical/scene.hpp"

namespace brenvik::game::traffic {
namespace {

using test::Scene;

std::vector<event::Hit> hits_of(const TrafficState& s) {
  std::vector<event::Hit> out;
  for (const auto& e : s.events)
    if (const auto* h = std::get_if<event::Hit>(&e.payload)) out.push_back(*h);
  return out;
}

// A body behind car `front` on the same lane, overlapping it by about half a metre and closing.
std::size_t rear_ender(Scene& sc, float front_s, float speed) {
  const float length = sc.s.models[0].max_z - sc.s.models[0].min_z;
  const std::size_t i = sc.add(front_s - length + 0.5f, speed);
  make_car_physical(sc.s, i);
  return i;
}

TEST(TrafficCarContacts, KinematicCarsNeverMeetEachOther) {
  Scene sc;
  sc.add(50, 10);
  sc.add(51, 0);  // overlapping
  traffic_car_contacts(sc.s);
  EXPECT_FALSE(is_body(sc.s.cars[0]));
  EXPECT_FALSE(is_body(sc.s.cars[1]));
  EXPECT_TRUE(sc.s.events.empty());
}

TEST(TrafficCarContacts, ABodyMakesTheKinematicCarItMeetsPhysicalAndTheyExchangeMomentum) {
  Scene sc;
  const std::size_t front = sc.add(80, 0);
  const std::size_t rear = rear_ender(sc, 80, 10);
  sc.add(150, 0);  // far ahead, untouched
  traffic_car_contacts(sc.s);
  ASSERT_TRUE(is_body(sc.s.cars[front]));
  EXPECT_FALSE(is_body(sc.s.cars[2]));
  const VehicleState& a = sc.body(front);
  const VehicleState& b = sc.body(rear);
  EXPECT_GT(a.velocity.z, 0.5f);
  EXPECT_LT(b.velocity.z, 10.0f);
  EXPECT_NEAR(a.velocity.z + b.velocity.z, 10.0f, 1e-3f);  // equal masses
  const auto hits = hits_of(sc.s);
  ASSERT_EQ(hits.size(), 1u);
  // The lower index strikes the higher; the normal points from the struck car to the striker.
  EXPECT_EQ(hits[0].striker_kind, 0u);
  EXPECT_EQ(hits[0].striker, sc.s.cars[front].id.value);
  EXPECT_EQ(hits[0].struck, sc.s.cars[rear].id.value);
  EXPECT_GT(hits[0].direction.z, 0.5f);
  EXPECT_NEAR(hits[0].closing_speed, 10.0f, 0.5f);
  for (std::size_t i : {front, rear}) {
    EXPECT_EQ(sc.s.cars[i].since_hit, 0.0f);
    EXPECT_NEAR(sc.s.cars[i].damage, hits[0].closing_speed, 1e-5f);
    EXPECT_TRUE(sc.s.cars[i].hit_pause);
  }
}

TEST(TrafficCarContacts, AFleeingCarWeighsFiveTimesAndGivesNoHitPause) {
  Scene sc;
  order::Route route{{{0, 0, 0}, {0, 0, 200}}, PlanGuide{}};
  const std::size_t fleeing = sc.add(80, 0, 0, mode_mission, route);
  const std::size_t rear = rear_ender(sc, 80, 10);
  make_car_physical(sc.s, fleeing);
  traffic_car_contacts(sc.s);
  const VehicleState& a = sc.body(fleeing);
  const VehicleState& b = sc.body(rear);
  EXPECT_NEAR(5 * a.velocity.z, 10 - b.velocity.z, 1e-2f);
  EXPECT_FALSE(sc.s.cars[rear].hit_pause);
  EXPECT_EQ(sc.s.cars[rear].since_hit, 0.0f);
  EXPECT_GT(sc.s.cars[rear].damage, 5.0f);
}

TEST(TrafficCarContacts, SkipsHeldCars) {
  Scene sc;
  const std::size_t front = sc.add(80, 0);
  rear_ender(sc, 80, 10);
  sc.s.cars[front].held = 1;
  traffic_car_contacts(sc.s);
  EXPECT_FALSE(is_body(sc.s.cars[front]));
  EXPECT_TRUE(sc.s.events.empty());
}

TEST(TrafficCarContacts, CarsFarFromTheOriginStillMeet) {
  Scene sc;
  const std::size_t front = sc.add(80, 0);
  const std::size_t rear = rear_ender(sc, 80, 10);
  // Move both 2,000 km east: beyond the grid, into the far list.
  const Vec3 shift{2.0e6f, 0, 0};
  std::get<LanePoint>(sc.s.cars[front].motion).pose.position += shift;
  sc.body(rear).position += shift;
  sc.body(rear).prev_position += shift;
  traffic_car_contacts(sc.s);
  EXPECT_TRUE(is_body(sc.s.cars[front]));
  EXPECT_EQ(hits_of(sc.s).size(), 1u);
}

TEST(TrafficCarContacts, ACarMadePhysicalMeetsLaterCarsInTheSamePass) {
  Scene sc;
  // Body 0 hits kinematic 1, which was overlapping kinematic 2: once 1 is a body, 1 meets 2.
  const float length = sc.s.models[0].max_z - sc.s.models[0].min_z;
  const std::size_t rear = sc.add(80 - length + 0.5f, 10);
  const std::size_t middle = sc.add(80, 0);
  const std::size_t front = sc.add(80 + length - 0.4f, 0);
  make_car_physical(sc.s, rear);
  traffic_car_contacts(sc.s);
  EXPECT_TRUE(is_body(sc.s.cars[middle]));
  EXPECT_TRUE(is_body(sc.s.cars[front]));
  EXPECT_EQ(hits_of(sc.s).size(), 2u);
}

// A crowd on both lanes: kinematic cars packed at random, a third of them bodies moving every way
// and pushed sideways across the cells' edges (x = 0 is one), some held; the same for a seed.
void crowd(Scene& sc, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> along(20, 180), unit(-1, 1);
  for (int k = 0; k < 90; ++k) {
    const std::size_t i = sc.add(along(rng), 0, static_cast<std::uint32_t>(k % 2));
    if (k % 11 == 0) sc.s.cars[i].held = true;
    if (k % 3 != 0) continue;
    make_car_physical(sc.s, i);
    VehicleState& body = sc.body(i);
    const Vec3 shift{unit(rng) * 7, 0, unit(rng) * 3};
    body.position += shift;
    body.prev_position += shift;
    body.velocity = Vec3{unit(rng) * 6, 0, unit(rng) * 12};
  }
}

// The grid's pass does what the pass over every pair does: the same hits in the same order, the
// same cars made physical, the same bodies' motion after it.
TEST(TrafficCarContacts, TheGridsPassEqualsThePassOverEveryPair) {
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    Scene grid, every;
    crowd(grid, seed);
    crowd(every, seed);
    traffic_car_contacts(grid.s);
    traffic_car_contacts_every_pair(every.s);
    const std::vector<event::Hit> hits = hits_of(grid.s);
    EXPECT_EQ(hits, hits_of(every.s));
    EXPECT_GE(hits.size(), 8u);  // a crowd where contacts chain
    for (std::size_t i = 0; i < grid.s.cars.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(is_body(grid.s.cars[i]), is_body(every.s.cars[i]));
      if (!is_body(grid.s.cars[i])) continue;
      EXPECT_EQ(grid.body(i).position, every.body(i).position);
      EXPECT_EQ(grid.body(i).velocity, every.body(i).velocity);
      EXPECT_EQ(grid.body(i).angular_velocity, every.body(i).angular_velocity);
    }
  }
}

// A contact's push carries a car into reach of a later one: the grid's pass reads the pushed car's
// place after the push, as the pass over every pair does. The third car is a long one reaching 20 m
// back, so that its box meets the pushed car's from beyond the reach.
TEST(TrafficCarContacts, ACarPushedIntoReachMeetsTheNextCarInTheSamePass) {
  Scene grid, every;
  for (Scene* sc : {&grid, &every}) {
    TrafficModel long_model = test::test_model();
    long_model.name = "lorry";
    long_model.min_z = long_model.params.shape.bounds_min.z = -20;
    add_traffic_model(sc->s, long_model);
    const float length = sc->s.models[0].max_z - sc->s.models[0].min_z;
    make_car_physical(sc->s, sc->add(50));
    make_car_physical(sc->s, sc->add(50 + length - 0.5f));  // overlapping the first by half a metre
    const std::size_t far = sc->add(50 + length - 0.5f + contact_reach + 0.1f);
    sc->s.cars[far].model = 1;
    make_car_physical(sc->s, far);
  }
  const Vec3 pushed_before = grid.body(1).position, far_before = grid.body(2).position;
  traffic_car_contacts(grid.s);
  traffic_car_contacts_every_pair(every.s);
  // The push closes the gap to within reach: the long car is met and pushed in turn.
  EXPECT_GT(every.body(1).position.z, pushed_before.z);
  EXPECT_NE(every.body(2).position, far_before);
  EXPECT_EQ(hits_of(grid.s), hits_of(every.s));
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(grid.body(i).position, every.body(i).position);
    EXPECT_EQ(grid.body(i).velocity, every.body(i).velocity);
  }
}

// The player's car: a body standing just behind car `ahead`.
VehicleState player_behind(const Scene& sc, float ahead_s, float speed) {
  const VehicleParams& p = sc.s.models[0].params;
  const float length = sc.s.models[0].max_z - sc.s.models[0].min_z;
  const Vec3 origin{0, 0, ahead_s - length + 0.5f};
  return new_vehicle_state(p, origin + Vec3{p.centre_x, p.cog_height, p.cog_z}, {}, {0, 0, speed});
}

TEST(PlayerCarContacts, AKinematicCarTouchedBecomesPhysicalAndIsResolvedAtOnce) {
  Scene sc;
  const std::size_t i = sc.add(60, 0);
  sc.add(120, 0);  // out of reach
  VehicleState player = player_behind(sc, 60, 12);
  player_car_contacts(sc.s, player);
  ASSERT_TRUE(is_body(sc.s.cars[i]));
  EXPECT_FALSE(is_body(sc.s.cars[1]));
  EXPECT_GT(sc.body(i).velocity.z, 1.0f);
  EXPECT_LT(player.velocity.z, 12.0f);
  const auto hits = hits_of(sc.s);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].striker_kind, 1u);
  EXPECT_EQ(hits[0].striker, 0u);
  EXPECT_EQ(hits[0].struck, sc.s.cars[i].id.value);
  EXPECT_LT(hits[0].direction.z, -0.5f);  // from the struck car towards the player
  EXPECT_TRUE(sc.s.cars[i].hit_pause);
}

TEST(PlayerCarContacts, AReservedCarIsWokenAndReportsWhatItReceived) {
  Scene sc;
  const std::size_t i = sc.add(60, 0);
  sc.s.cars[i].reserved = 1;
  sc.s.clock = 42;
  VehicleState player = player_behind(sc, 60, 12);
  player_car_contacts(sc.s, player);
  ASSERT_TRUE(is_body(sc.s.cars[i]));
  ASSERT_TRUE(sc.s.cars[i].wake);
  EXPECT_DOUBLE_EQ(*sc.s.cars[i].wake, 43.0);
  ASSERT_GE(sc.s.events.size(), 2u);
  const auto* reserved = std::get_if<event::ReservedStruck>(&sc.s.events[0].payload);
  ASSERT_NE(reserved, nullptr);
  EXPECT_EQ(sc.s.events[0].id, sc.s.cars[i].id.value);
  const VehicleState& b = sc.body(i);
  EXPECT_NEAR(reserved->impulse.z, b.velocity.z * b.params.mass, 1e-2f);
  EXPECT_LT(reserved->point.z, 0.0f);  // struck at its rear, in its own frame
  EXPECT_EQ(sc.s.events[1].kind(), 5u);
}

ArticulatedSet one_part_across(float z) {
  ArticulatedSet set;
  // A 6 m long, 1 m wide part lying across the lane at z, 2 m tall.
  articulated_add(set, 7, {5000, 1e9f, 1e9f}, {{{3, 0, z}, {-3, 0, z}, 0.5f, 2}}, 0);
  return set;
}

TEST(ArticulatedCarContacts, ACarTouchingAPartBecomesPhysicalAndReportsTheHit) {
  Scene sc;
  const std::size_t i = sc.add(50, 6);
  sc.add(120, 6);  // far from the part
  sc.s.articulated = one_part_across(50 + sc.s.models[0].max_z);
  const VehicleState near = new_vehicle_state(sc.s.models[0].params, {0, 1, 50}, {}, {});
  const VehicleState far = new_vehicle_state(sc.s.models[0].params, {0, 1, 60}, {}, {});
  EXPECT_TRUE(articulated_touches_box(sc.s.articulated, body_car_box(near)));
  EXPECT_FALSE(articulated_touches_box(sc.s.articulated, body_car_box(far)));
  articulated_car_contacts(sc.s);
  ASSERT_TRUE(is_body(sc.s.cars[i]));
  EXPECT_FALSE(is_body(sc.s.cars[1]));
  const auto hits = hits_of(sc.s);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].striker, sc.s.cars[i].id.value);
  EXPECT_EQ(hits[0].struck_kind, 2u);
  EXPECT_EQ(hits[0].struck, 7u);
  EXPECT_EQ(sc.s.cars[i].since_hit, 0.0f);
}

TEST(ArticulatedCarContacts, ReservedAndHeldCarsAreLeftOut) {
  Scene sc;
  sc.add(50, 6);
  sc.add(50, 6, 1);
  sc.s.cars[0].reserved = 1;
  sc.s.cars[1].held = 1;
  sc.s.articulated = one_part_across(50 + sc.s.models[0].max_z);
  articulated_car_contacts(sc.s);
  EXPECT_FALSE(is_body(sc.s.cars[0]));
  EXPECT_FALSE(is_body(sc.s.cars[1]));
  EXPECT_TRUE(sc.s.events.empty());
}

}  // namespace
}  // namespace brenvik::game::traffic
