/*
 * Gives the vehicle code its rigid-body helpers: the inverse inertia in world axes, the move of a
 * whole state by an offset and the blend of two orientations.
 */
#include "brenvik/game/vehicle/car/inertia.hpp"

#include <cmath>

namespace brenvik::game {

// Computes R * diag(1 / inertia) * R transposed, with matrices stored column by column. Each
// moment must be non-zero.
Mat3 inv_inertia_world(const Quat& orientation, const Vec3& inertia) {
  const Mat3 r = rotation_matrix(orientation);
  const float d[3] = {1 / inertia.x, 1 / inertia.y, 1 / inertia.z};
  Mat3 out{};
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) {
      float sum = 0;
      for (int k = 0; k < 3; ++k) sum += r[3 * k + row] * d[k] * r[3 * k + c];
      out[3 * c + row] = sum;
    }
  return out;
}

Mat3 car_inv_inertia_world(const VehicleState& state) {
  return inv_inertia_world(state.orientation, state.params.inertia);
}

// Positions take the shift; velocities, normals and orientations do not depend on the origin and
// stay.
void vehicle_body_rebase(VehicleState& s, const Vec3& shift) {
  s.position -= shift;
  s.prev_position -= shift;
  if (s.impact_recorded == 1) s.impact.point -= shift;
  for (auto& tri : s.tri_contacts)
    for (auto& v : tri.vertices) v -= shift;
  for (auto& contact : s.contact_list) contact.point -= shift;
  for (auto& body : s.nearby_objects) {
    body.position -= shift;
    if (body.has_box == 1) {
      // A homogeneous column: the shift scales with its w.
      body.box[12] -= shift.x * body.box[15];
      body.box[13] -= shift.y * body.box[15];
      body.box[14] -= shift.z * body.box[15];
    }
  }
  for (auto& hit : s.object_hits) hit.point -= shift;
}

Quat interpolate_rotation(Quat q0, Quat q1, float t) {
  // q and -q are the same rotation, so flipping one on a negative dot product makes the blend take
  // the shorter arc.
  float d = dot(q0, q1);
  if (d < 0) {
    q0 = {-q0.x, -q0.y, -q0.z, -q0.w};
    d = -d;
  }
  float a, b;
  // Near-equal rotations would divide by a sine close to zero, so they are blended linearly and
  // normalised afterwards.
  if (d > 0.9999999f) {
    a = 1 - t;
    b = t;
  } else {
    const float theta = std::acos(d), s = std::sin(theta);
    a = std::sin((1 - t) * theta) / s;
    b = std::sin(t * theta) / s;
  }
  Quat q{a * q0.x + b * q1.x, a * q0.y + b * q1.y, a * q0.z + b * q1.z, a * q0.w + b * q1.w};
  if (d > 0.9999999f) {
    const float len = std::sqrt(dot(q, q));
    q = {q.x / len, q.y / len, q.z / len, q.w / len};
  }
  return q;
}

}  // namespace brenvik::game
