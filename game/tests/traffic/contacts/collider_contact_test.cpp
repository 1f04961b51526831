#include "brenvik/game/traffic/contacts/collider_contact.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game {
namespace {

// A car 4 m long and 2 m wide at the origin facing +z, its underside at y 0 and roof at 1.5.
CarFootprint car(float mass_class = 800) {
  CarFootprint c;
  c.centre_x = 0;
  c.centre_z = 0;
  c.axis_x = 0;
  c.axis_z = 1;
  c.half_length = 2;
  c.half_width = 1;
  c.bottom = 0.3f;
  c.top = 1.5f;
  c.centre_height = 0.6f;
  c.origin_height = 0;
  c.roof = 1.5f;
  c.mass_class = mass_class;
  c.wheel_points = {Vec3{0.8f, 0, 1.3f}, Vec3{-0.8f, 0, 1.3f}, Vec3{0.8f, 0, -1.3f}, Vec3{-0.8f, 0, -1.3f}};
  return c;
}

Collider post(Vec3 at, float radius, int strength, std::uint8_t kind = 0) {
  Collider c;
  c.flags = 1;
  c.kind = kind;
  c.position = at;
  c.radius = radius;
  c.has_strength = strength >= 0;
  c.strength = static_cast<std::uint8_t>(strength < 0 ? 0 : strength);
  return c;
}

// A box object of size (sx, sy, sz) whose bottom face stands at height `bottom`.
Collider box(Vec3 centre_xz, Vec3 size, float bottom, std::uint8_t kind, int strength) {
  Collider c = post({centre_xz.x, bottom, centre_xz.z}, 0, strength, kind);
  c.placement = {size.x, 0, 0, 0, 0, size.y, 0, 0, 0, 0, size.z, 0, centre_xz.x, bottom + size.y / 2, centre_xz.z, 1};
  return c;
}

TEST(CarColliderContact, PostsByStrength) {
  // A post 0.1 m in radius 1.1 m to the car's left: the circle of 0.25 reaches 0.15 into the box.
  struct Case {
    int strength;
    ColliderContactKind kind;
    float depth;
    float push;
  };
  const std::vector<Case> cases = {
      {-1, ColliderContactKind::solid, 0.15f, 0},   {0, ColliderContactKind::solid, 0.15f, 0},
      {250, ColliderContactKind::solid, 0.15f, 0},  {150, ColliderContactKind::solid, 0, 0.15f},
      {50, ColliderContactKind::yielding, 0.15f, 0.15f}, {100, ColliderContactKind::yielding, 0.15f, 0.15f},
  };
  for (const Case& c : cases) {
    const ColliderContact r = car_collider_contact(car(), post({1.1f, 0.2f, 0.5f}, 0.1f, c.strength));
    ASSERT_EQ(r.kind, c.kind) << c.strength;
    EXPECT_NEAR(r.depth, c.depth, 1e-5f) << c.strength;
    EXPECT_NEAR(length(r.push), c.push, 1e-5f) << c.strength;
    EXPECT_EQ(r.hit, 1);
    EXPECT_NEAR(r.normal.x, -1, 1e-6f);  // from the post toward the car
    if (c.push > 0) {
      // Pushed along the line from the box centre to the post.
      const float len = std::hypot(1.1f, 0.5f);
      EXPECT_NEAR(r.push.x, 1.1f / len * 0.15f, 1e-5f);
      EXPECT_NEAR(r.push.z, 0.5f / len * 0.15f, 1e-5f);
    }
  }
  EXPECT_EQ(car_collider_contact(car(), post({1.3f, 0.2f, 0.5f}, 0.1f, -1)).kind, ColliderContactKind::none);
  EXPECT_EQ(car_collider_contact(car(), post({1.1f, 1.6f, 0.5f}, 0.1f, -1)).kind, ColliderContactKind::none);
  EXPECT_EQ(car_collider_contact(car(), post({1.1f, -0.7f, 0.5f}, 0.1f, -1)).kind, ColliderContactKind::none);
}

TEST(CarColliderContact, APostInsideTheBoxLeavesByTheNearerFace) {
  const ColliderContact r = car_collider_contact(car(), post({0.9f, 0.2f, 0}, 0.1f, -1));
  ASSERT_EQ(r.kind, ColliderContactKind::solid);
  EXPECT_NEAR(r.depth, 1 - 0.9f + 0.25f, 1e-5f);
  EXPECT_NEAR(r.normal.x, -1, 1e-6f);
  EXPECT_NEAR(r.point.y, 0.6f, 1e-6f);
}

TEST(CarColliderContact, BoxObjectsAndTheirHeightTest) {
  // A 2 x 1 x 2 crate overlapping the car's front by 0.3 m.
  const Collider crate = box({0, 0, 2.7f + 1e-4f}, {2, 1, 2}, 0, 1, -1);
  const ColliderContact r = car_collider_contact(car(), crate);
  ASSERT_EQ(r.kind, ColliderContactKind::solid);
  EXPECT_NEAR(r.depth, 0.3f, 1e-3f);
  EXPECT_NEAR(r.normal.z, -1, 1e-5f);
  EXPECT_NEAR(r.point.z, 2, 1e-4f);
  // 0.05 m above the roof is still tested, 0.1 m is not.
  EXPECT_NE(car_collider_contact(car(), box({0, 0, 2.7f}, {2, 1, 2}, 1.55f, 1, -1)).kind, ColliderContactKind::none);
  EXPECT_EQ(car_collider_contact(car(), box({0, 0, 2.7f}, {2, 1, 2}, 1.6f, 1, -1)).kind, ColliderContactKind::none);
  // A weak box does not stop the car; a box that is not solid never touches.
  EXPECT_EQ(car_collider_contact(car(), box({0, 0, 2.7f}, {2, 1, 2}, 0, 1, 50)).kind, ColliderContactKind::none);
  Collider off = crate;
  off.flags = 0;
  EXPECT_EQ(car_collider_contact(car(), off).kind, ColliderContactKind::none);
}

TEST(CarColliderContact, ASmallBoxIsAPostOfItsDiagonal) {
  // A 0.6 x 0.8 footprint: diagonal 1.0, a post of radius 1 / 2.4.
  const Collider bin = box({1.3f, 0, 0}, {0.6f, 1, 0.8f}, 0, 1, -1);
  const ColliderContact r = car_collider_contact(car(), bin);
  ASSERT_EQ(r.kind, ColliderContactKind::solid);
  EXPECT_NEAR(r.depth, 1.0f / 2.4f + 0.15f - 0.3f, 1e-5f);
}

TEST(CarColliderContact, KindFourStopsLightCarsWhateverItsStrength) {
  const Collider kerb = box({0, 0, 2.7f}, {2, 1, 2}, 0, 4, 10);
  EXPECT_EQ(car_collider_contact(car(1000), kerb).kind, ColliderContactKind::solid);
  EXPECT_EQ(car_collider_contact(car(1200), kerb).kind, ColliderContactKind::none);  // its own strength
  CarFootprint lifted = car(1000);
  lifted.clearance = 0.405f;
  EXPECT_EQ(car_collider_contact(lifted, kerb).kind, ColliderContactKind::none);
  EXPECT_EQ(car_collider_contact(car(1000), box({0, 0, 2.7f}, {2, 1, 2}, 3.5f, 4, 10)).kind,
            ColliderContactKind::none);
}

TEST(CarColliderContact, ZonesReportTheWheelsInside) {
  // A zone under the rear left wheel only (wheel point 2).
  const Collider zone = box({0.8f, 0, -1.3f}, {0.5f, 0.2f, 0.5f}, -0.1f, 5, -1);
  const ColliderContact r = car_collider_contact(car(), zone);
  EXPECT_EQ(r.kind, ColliderContactKind::yielding);
  EXPECT_EQ(r.zone, 1);
  EXPECT_EQ(r.hit, 0);
  EXPECT_EQ(r.wheel_mask, 4);
  EXPECT_EQ(car_collider_contact(car(), box({5, 0, 5}, {0.5f, 0.2f, 0.5f}, -0.1f, 5, -1)).kind,
            ColliderContactKind::none);
}

TEST(CarColliderContact, ObjectBodiesBecomeColliders) {
  NearObjectBody body;
  body.has_box = 1;
  body.box[0] = 2;
  body.section_number = 7;
  body.placed_position = 9;
  body.signed_byte = -1;
  body.flag_byte = 0;
  body.kind_byte = 1;
  body.model_value = 0.3f;
  Collider c = collider_of(body);
  EXPECT_EQ(c.flags, 1);
  EXPECT_EQ(c.id, 7u);
  EXPECT_EQ(c.id2, 9u);
  EXPECT_EQ(c.has_strength, 0);
  EXPECT_EQ(c.strength, 255);
  EXPECT_EQ(c.placement[0], 2);
  EXPECT_EQ(c.radius, 0.3f);
  body.has_box = 0;
  EXPECT_EQ(collider_of(body).flags, 0);  // a box kind without its box
  body.kind_byte = 0;
  body.flag_byte = 1;
  body.signed_byte = 120;
  c = collider_of(body);
  EXPECT_EQ(c.flags, 1);
  EXPECT_EQ(c.has_strength, 1);
  EXPECT_EQ(c.strength, 120);
}

}  // namespace
}  // namespace brenvik::game
