#pragma once
// Plane geometry of the collision code, in single precision as the queries define it, over the
// shared Vec3 arithmetic.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "brenvik/game/world/vec3.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::sim {

using game::Vec3;

// Squared distance from (px, pz) to the segment (ax, az)-(bx, bz), clamped to its ends; squared
// lengths below 1e-12 count as 1e-12.
inline float segment_distance_sq_xz(float px, float pz, float ax, float az, float bx, float bz) {
  const float ex = bx - ax, ez = bz - az;
  float len = ex * ex + ez * ez;
  if (!(len >= 1e-12f)) len = 1e-12f;
  float t = ((px - ax) * ex + (pz - az) * ez) / len;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const float dx = px - (ax + ex * t), dz = pz - (az + ez * t);
  return dx * dx + dz * dz;
}

// The three X-Z edge functions of (px, pz) against triangle (a, b, c) all >= 0 or all <= 0.
inline bool inside_xz(float px, float pz, Vec3 a, Vec3 b, Vec3 c) {
  const float e0 = (b.x - a.x) * (pz - a.z) - (b.z - a.z) * (px - a.x);
  const float e1 = (c.x - b.x) * (pz - b.z) - (c.z - b.z) * (px - b.x);
  const float e2 = (a.x - c.x) * (pz - c.z) - (a.z - c.z) * (px - c.x);
  return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

// Whether the X-Z footprint of triangle (a, b, c) meets the box [x0, x1] x [z0, z1], by
// separating axes: the box's two and the footprint's three edge normals (a footprint that is a
// point or a line still works). In double: the box may be thousands of kilometres from the edge.
inline bool footprint_meets_box(Vec3 a, Vec3 b, Vec3 c, float x0, float z0, float x1, float z1) {
  if (std::fmax(std::fmax(a.x, b.x), c.x) < x0 || std::fmin(std::fmin(a.x, b.x), c.x) > x1 ||
      std::fmax(std::fmax(a.z, b.z), c.z) < z0 || std::fmin(std::fmin(a.z, b.z), c.z) > z1)
    return false;
  const Vec3 v[3] = {a, b, c};
  for (int e = 0; e < 3; ++e) {
    const Vec3 p = v[e], q = v[(e + 1) % 3], r = v[(e + 2) % 3];
    const double nx = double(q.z) - p.z, nz = double(p.x) - q.x;
    const double base = nx * p.x + nz * p.z, third = nx * r.x + nz * r.z;
    const double lo = std::min(base, third), hi = std::max(base, third);
    // The box's extent along the normal: its centre's projection plus or minus its half extent.
    const double cx = 0.5 * (double(x0) + x1), cz = 0.5 * (double(z0) + z1);
    const double centre = nx * cx + nz * cz;
    const double half = 0.5 * (std::fabs(nx) * (double(x1) - x0) + std::fabs(nz) * (double(z1) - z0));
    if (centre + half < lo || centre - half > hi) return false;
  }
  return true;
}

// The parameters [t0, t1] within [0, length] at which o + t d lies over the X-Z box, widened by
// a ten-thousandth of its size and 1 cm for the casts' tolerances; none when the segment passes
// it by. A length or direction that is not finite gives the whole [0, length] (the caller's
// tests then decide as they always did).
inline std::optional<std::pair<float, float>> segment_over_bounds(const std::array<float, 4>& bounds, const Vec3& o,
                                                           const Vec3& d, float length) {
  if (!(length >= 0)) return std::nullopt;  // no t can pass the cast's 0 <= t <= length
  const std::pair<float, float> whole{0.0f, length};
  if (!std::isfinite(length) || !finite(d) || !finite(o)) return whole;
  const float pad_x = (bounds[2] - bounds[0]) * 1e-4f + 0.01f, pad_z = (bounds[3] - bounds[1]) * 1e-4f + 0.01f;
  if (!(pad_x < INFINITY && pad_z < INFINITY)) return whole;
  double t0 = 0, t1 = length;
  const double lo[2] = {double(bounds[0]) - pad_x, double(bounds[1]) - pad_z};
  const double hi[2] = {double(bounds[2]) + pad_x, double(bounds[3]) + pad_z};
  const double p[2] = {o.x, o.z}, v[2] = {d.x, d.z};
  for (int axis = 0; axis < 2; ++axis) {
    if (v[axis] == 0) {
      if (p[axis] < lo[axis] || p[axis] > hi[axis]) return std::nullopt;
      continue;
    }
    double a = (lo[axis] - p[axis]) / v[axis], b = (hi[axis] - p[axis]) / v[axis];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return std::nullopt;
  }
  return std::pair{static_cast<float>(t0), static_cast<float>(t1)};
}

}  // namespace brenvik::sim
