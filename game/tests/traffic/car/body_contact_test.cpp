#include "brenvik/game/traffic/car/body_contact.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/vehicle/sim/vehicle_step.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "vehicle/car/test_car_params.hpp"

namespace brenvik::game {
namespace {

Vec3 offset_of(const VehicleParams& p) { return {p.centre_x, p.cog_height, p.cog_z}; }

// A test car with its origin at `origin`, heading `yaw`, moving at `velocity`.
VehicleState car_at(Vec3 origin, float yaw = 0, Vec3 velocity = {}) {
  const VehicleParams p = test::test_car_params();
  const Quat q{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
  return new_vehicle_state(p, origin + rotate(q, offset_of(p)), q, velocity);
}

TEST(BodyCarBox, FollowsThePoseAndTheModelBounds) {
  const VehicleState s = car_at({10, 2, 20}, float(M_PI) / 2);
  const VehicleShape& shape = s.params.shape;
  const CarBox box = body_car_box(s);
  EXPECT_NEAR(box.axis_x, 1.0f, 1e-6f);  // facing +x
  EXPECT_NEAR(box.axis_z, 0.0f, 1e-6f);
  const float mid_z = (shape.bounds_min.z + shape.bounds_max.z) / 2, mid_x = (shape.bounds_min.x + shape.bounds_max.x) / 2;
  EXPECT_NEAR(box.centre_x, 10 + mid_z, 1e-4f);  // model +z now points to +x, model +x to -z
  EXPECT_NEAR(box.centre_z, 20 - mid_x, 1e-4f);
  EXPECT_FLOAT_EQ(box.half_length, (shape.bounds_max.z - shape.bounds_min.z) / 2);
  EXPECT_FLOAT_EQ(box.half_width, (shape.bounds_max.x - shape.bounds_min.x) / 2);
  EXPECT_NEAR(box.bottom, 2 + std::fmax(shape.bounds_min.y, 0.3f), 1e-5f);
  EXPECT_NEAR(box.top, 2 + shape.bounds_max.y, 1e-5f);
  EXPECT_FLOAT_EQ(box.level, s.position.y);
}

TEST(ResolveBodyContact, ExchangesMomentumWithRestitutionAndSeparates) {
  VehicleState a = car_at({0, 0, 0}, 0, {0, 0, 5});
  VehicleState b = car_at({0, 0, 4.4f});
  // Along the line of the centres of mass: no lever, so no turning.
  BoxContact c;
  c.point = {a.position.x, a.position.y, (a.position.z + b.position.z) / 2};
  c.normal = {0, 0, -1};  // from b towards a
  c.depth = 0.105f;
  const Vec3 pa = a.position, pb = b.position;
  const auto r = resolve_body_contact(a, b, c, 1, 1);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->closing_speed, 5.0f);
  const float m = a.params.mass;
  EXPECT_NEAR(r->impulse, 1.15f * 5 / (2 / m), 1e-2f);
  // Restitution 0.15: they part at 0.75 m/s; momentum is kept; the gap opens by depth - 5 mm.
  EXPECT_NEAR(b.velocity.z - a.velocity.z, 0.75f, 1e-4f);
  EXPECT_NEAR(a.velocity.z + b.velocity.z, 5.0f, 1e-4f);
  EXPECT_NEAR((b.position.z - a.position.z) - (pb.z - pa.z), 0.1f, 1e-5f);
  EXPECT_NEAR(a.angular_velocity.y, 0.0f, 1e-6f);

  // Already parting: the bodies are still separated, but no impulse.
  const Vec3 before = a.velocity;
  EXPECT_FALSE(resolve_body_contact(a, b, c, 1, 1));
  EXPECT_EQ(a.velocity, before);
}

TEST(ResolveBodyContact, AHeavierFactorTakesLessOfTheExchange) {
  VehicleState a = car_at({0, 0, 0}, 0, {0, 0, 6});
  VehicleState b = car_at({0, 0, 4.4f});
  BoxContact c;
  c.point = {a.position.x, a.position.y, (a.position.z + b.position.z) / 2};
  c.normal = {0, 0, -1};
  ASSERT_TRUE(resolve_body_contact(a, b, c, 1, 5));
  // b counts five times its mass: its change is a fifth of a's.
  EXPECT_NEAR(b.velocity.z * 5, 6 - a.velocity.z, 1e-3f);
  EXPECT_GT(a.velocity.z, 0.0f);
}

TEST(ResolveBodyContact, AnOffCentreBlowTurnsBothBodiesAndFrictionStaysBounded) {
  VehicleState a = car_at({0, 0, 0}, 0, {2, 0, 8});
  VehicleState b = car_at({1.2f, 0, 4.4f});
  BoxContact c;
  c.point = {a.position.x + 0.8f, a.position.y, (a.position.z + b.position.z) / 2};
  c.normal = {0, 0, -1};
  const auto r = resolve_body_contact(a, b, c, 1, 1);
  ASSERT_TRUE(r);
  EXPECT_NE(a.angular_velocity.y, 0.0f);
  EXPECT_NE(b.angular_velocity.y, 0.0f);
  EXPECT_EQ(a.angular_velocity.x, 0.0f);  // only the yaw takes part
  EXPECT_EQ(a.angular_velocity.z, 0.0f);
  // The sideways (friction) impulse is at most 0.35 of the normal one.
  const float m = a.params.mass;
  EXPECT_LE(std::fabs(b.velocity.x) * m, 0.35f * r->impulse * 1.0001f);
  EXPECT_GT(std::fabs(b.velocity.x), 0.0f);
  EXPECT_NEAR(a.velocity.x + b.velocity.x, 2.0f, 1e-4f);  // momentum kept sideways too
}

TEST(BodyPairContact, FindsOverlappingBodiesOnly) {
  VehicleState a = car_at({0, 0, 0}, 0, {0, 0, 5});
  VehicleState far = car_at({0, 0, 30});
  EXPECT_FALSE(body_pair_contact(a, far));
  VehicleState b = car_at({0.3f, 0, 4.0f});
  const auto r = body_pair_contact(a, b);
  ASSERT_TRUE(r);
  EXPECT_LT(r->normal.z, -0.5f);  // pointing from b back towards a
  EXPECT_GT(r->closing_speed, 0.0f);
  EXPECT_GT(b.velocity.z, 0.0f);
  EXPECT_LT(a.velocity.z, 5.0f);
}

TEST(ResetBodyAt, RebuildsTheBodyAtRestKeepingItsOwnValues) {
  const auto floor = testkit::sim::flat_floor();
  VehicleState s = car_at({0, 0, 0}, 0, {3, 0, 12});
  s.friction_factor = {0.5f, 0.6f, 0.7f, 0.8f};
  s.engine_factor = 0.25f;
  for (int i = 0; i < 60; ++i) vehicle_step(s, floor, DriveInput{1, 0, 0.5f, 0, 0}, 1.0f / 120);
  s.object_hits.push_back({});
  s.impact_recorded = 1;
  s.contact_flags = 3;
  reset_body_at(s, {5, 1, -7}, float(M_PI));
  EXPECT_EQ(s.velocity, (Vec3{}));
  EXPECT_EQ(s.angular_velocity, (Vec3{}));
  EXPECT_EQ(s.prev_position, s.position);
  EXPECT_EQ(s.prev_orientation, s.orientation);
  const Vec3 forward = rotate(s.orientation, {0, 0, 1});
  EXPECT_NEAR(forward.z, -1.0f, 1e-6f);
  const Vec3 origin = s.position - rotate(s.orientation, offset_of(s.params));
  EXPECT_NEAR(origin.x, 5.0f, 1e-5f);
  EXPECT_NEAR(origin.y, 1.0f, 1e-5f);
  EXPECT_NEAR(origin.z, -7.0f, 1e-5f);
  EXPECT_TRUE(s.object_hits.empty());
  EXPECT_TRUE(s.contact_list.empty());
  EXPECT_EQ(s.impact_recorded, 0u);
  EXPECT_EQ(s.contact_flags, 0);
  EXPECT_EQ(s.friction_factor, (std::array<float, 4>{0.5f, 0.6f, 0.7f, 0.8f}));
  EXPECT_EQ(s.engine_factor, 0.25f);
  EXPECT_EQ(s.params, test::test_car_params());
  for (const auto& w : s.wheel_states) EXPECT_EQ(w.spin, 0.0f);
}

}  // namespace
}  // namespace brenvik::game
