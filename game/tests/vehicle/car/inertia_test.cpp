/*
 * Covers three pieces of rigid-body arithmetic: the inverse inertia turned into world axes, moving
 * a whole vehicle state to a new world origin, and blending two rotations. The rebase subtracts
 * the shift from stored points and must leave directions, speeds and wheel states alone. A point
 * that missed the shift would end up far from the car it belongs to.
 */
#include "brenvik/game/vehicle/car/inertia.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvik::game {
namespace {

VehicleState body_with_inertia(Vec3 inertia, Quat orientation) {
  VehicleState s;
  s.params.inertia = inertia;
  s.orientation = orientation;
  return s;
}

TEST(CarInertia, IdentityAndAQuarterTurnAboutY) {
  const Vec3 inertia{2, 4, 8};
  const Mat3 m = car_inv_inertia_world(body_with_inertia(inertia, {}));
  EXPECT_FLOAT_EQ(m[0], 0.5f);
  EXPECT_FLOAT_EQ(m[4], 0.25f);
  EXPECT_FLOAT_EQ(m[8], 0.125f);
  const float h = std::sqrt(0.5f);
  // A quarter turn about y swaps the x and z axes, so 1/2 and 1/8 trade places on the diagonal
  // while the y entry stays 1/4.
  const Mat3 q = car_inv_inertia_world(body_with_inertia(inertia, {0, h, 0, h}));
  EXPECT_NEAR(q[0], 0.125f, 1e-6f);
  EXPECT_NEAR(q[4], 0.25f, 1e-6f);
  EXPECT_NEAR(q[8], 0.5f, 1e-6f);
  EXPECT_NEAR(q[2], 0, 1e-6f);
  // A zero moment of inertia is not guarded against: its inverse comes out infinite.
  const Mat3 z = car_inv_inertia_world(body_with_inertia({0, 1, 1}, {}));
  EXPECT_TRUE(std::isinf(z[0]));
}

TEST(CarRebase, ShiftingThereAndBackRestoresEveryPosition) {
  VehicleState s;
  s.position = {10, 2, -30};
  s.prev_position = {9.5f, 2, -30};
  s.velocity = {3, 0, 1};
  s.orientation = {0, 0.6f, 0, 0.8f};
  s.impact_recorded = 1;
  s.impact.point = {11, 1, -29};
  s.impact.normal = {1, 0, 0};
  WallContact tri;
  tri.vertices = {Vec3{1, 2, 3}, Vec3{4, 5, 6}, Vec3{7, 8, 9}};
  tri.normal = {0, 0, 1};
  s.tri_contacts.push_back(tri);
  s.contact_list.push_back({{5, 1, 5}, {0, 0, -1}, 0.1f});
  NearObjectBody body;
  body.has_box = 1;
  body.box[12] = 4;
  body.box[13] = 6;
  body.box[14] = 8;
  body.box[15] = 2;  // a homogeneous column: the shift counts twice
  body.position = {1, 1, 1};
  s.nearby_objects.push_back(body);
  ObjectHit hit;
  hit.point = {3, 3, 3};
  s.object_hits.push_back(hit);
  s.wheel_states[1].spin = 12;
  const VehicleState before = s;

  const Vec3 shift{100, -5, 50};
  // Positions become old minus shift: 10 - 100 = -90, 2 + 5 = 7 and -30 - 50 = -80. The
  // coordinates are whole or half numbers, which floats hold exactly, so the way back can be
  // compared with EXPECT_EQ.
  vehicle_body_rebase(s, shift);
  EXPECT_EQ(s.position, (Vec3{-90, 7, -80}));
  EXPECT_EQ(s.prev_position, (Vec3{-90.5f, 7, -80}));
  EXPECT_EQ(s.impact.point, (Vec3{-89, 6, -79}));
  EXPECT_EQ(s.tri_contacts[0].vertices[2], (Vec3{-93, 13, -41}));
  EXPECT_EQ(s.contact_list[0].point, (Vec3{-95, 6, -45}));
  // The translation is scaled by the column's last element, 2, so x moves by 2 x 100.
  EXPECT_EQ(s.nearby_objects[0].box[12], 4 - 200);
  EXPECT_EQ(s.nearby_objects[0].position, (Vec3{-99, 6, -49}));
  EXPECT_EQ(s.object_hits[0].point, (Vec3{-97, 8, -47}));
  EXPECT_EQ(s.velocity, before.velocity);
  EXPECT_EQ(s.orientation, before.orientation);
  EXPECT_EQ(s.wheel_states, before.wheel_states);
  EXPECT_EQ(s.tri_contacts[0].normal, before.tri_contacts[0].normal);

  vehicle_body_rebase(s, -shift);
  EXPECT_EQ(s.position, before.position);
  EXPECT_EQ(s.impact.point, before.impact.point);
  EXPECT_EQ(s.nearby_objects[0].box, before.nearby_objects[0].box);

  // An unrecorded impact keeps its stale point.
  s.impact_recorded = 0;
  vehicle_body_rebase(s, shift);
  EXPECT_EQ(s.impact.point, before.impact.point);
}

TEST(InterpolateRotation, EndsShorterArcAndNearlyEqualQuaternions) {
  const float h = std::sqrt(0.5f);
  const Quat a{}, b{0, h, 0, h};
  EXPECT_EQ(interpolate_rotation(a, b, 0), a);
  const Quat end = interpolate_rotation(a, b, 1);
  EXPECT_NEAR(end.y, h, 1e-6f);
  EXPECT_NEAR(end.w, h, 1e-6f);
  // q and -q are the same rotation: no half turn on the way.
  const Quat mid = interpolate_rotation(a, {0, -h, 0, -h}, 0.5f);
  const Mat3 r = rotation_matrix(mid);
  // The short way is a quarter turn, so its middle is 45 degrees and the cosine is about 0.707.
  // Going the long way, 270 degrees, would put the middle at 135 degrees and flip the sign.
  EXPECT_NEAR(r[0], std::cos(0.25f * 3.14159265f), 1e-5f);
  // The dot product of these two is exactly 1, where a plain slerp would divide zero by zero; the
  // result must still have unit length.
  const Quat close = interpolate_rotation(a, {0, 1e-5f, 0, 1}, 0.5f);
  EXPECT_NEAR(std::sqrt(dot(close, close)), 1, 1e-6f);
}

}  // namespace
}  // namespace brenvik::game
