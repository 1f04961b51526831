/*
 * Turns a list of points into a smooth polyline and lets callers sample or cut it by distance
 * travelled. path_from_points builds the curve and fills the running lengths, which path_sample
 * and path_truncate rely on. points and lengths must stay equal in size and order, so any change
 * to one has to be made to the other.
 */
#include "brenvik/game/path/path.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

// Point at parameter t of the centripetal Catmull-Rom span from p1 to p2 (knots t0..t3), in
// the pyramid form.
Vec3 catmull_rom(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, float t0, float t1, float t2, float t3, float t) {
  const auto mix = [](Vec3 a, Vec3 b, float ta, float tb, float t) {
    return add(scale(a, (tb - t) / (tb - ta)), scale(b, (t - ta) / (tb - ta)));
  };
  const Vec3 a1 = mix(p0, p1, t0, t1, t), a2 = mix(p1, p2, t1, t2, t), a3 = mix(p2, p3, t2, t3, t);
  const Vec3 b1 = mix(a1, a2, t0, t2, t), b2 = mix(a2, a3, t1, t3, t);
  return mix(b1, b2, t1, t2, t);
}

// The square root of the distance is what makes the spline centripetal: points 4 apart get a knot
// interval of 2. The lower bound keeps the divisions in mix away from zero.
float knot_interval(Vec3 a, Vec3 b) { return core::fmax(std::sqrt(distance(a, b)), 1e-4f); }

void accumulate_lengths(Path& path) {
  path.lengths.assign(path.points.size(), 0.0f);
  for (std::size_t i = 1; i < path.points.size(); ++i)
    path.lengths[i] = path.lengths[i - 1] + distance(path.points[i - 1], path.points[i]);
}

}  // namespace

PathSample path_sample(const Path& path, float distance) {
  const auto& p = path.points;
  if (p.size() < 2) return {p.empty() ? Vec3{} : p[0], {}};
  distance = core::fclamp(distance, 0.0f, path.lengths.back());
  // Stops at the first point strictly beyond the distance. With lengths 0, 3, 7 and distance 5,
  // end is 2 and the fraction is (5 - 3) / 4 = 0.5; a distance of exactly 3 already takes the
  // direction of the second segment.
  std::size_t end = 1;
  while (end < p.size() - 1 && !(path.lengths[end] > distance)) ++end;
  const float start = path.lengths[end - 1], span = path.lengths[end] - start;
  const float fraction = span > 0.0f ? (distance - start) / span : 1.0f;
  const Vec3 d = sub(p[end], p[end - 1]);
  const float len = length(d);
  return {add(p[end - 1], scale(d, fraction)), len > 0.0f ? scale(d, 1.0f / len) : Vec3{}};
}

void path_truncate(Path& path, float distance) {
  if (path.points.empty() || distance >= path.lengths.back()) return;
  // The cut has to be sampled before the arrays shrink. Cutting lengths 0, 3, 7 at 5 keeps two
  // points and appends the cut with length 5; a distance of 0 or less leaves just the first point.
  const Vec3 cut = path_sample(path, distance).position;
  std::size_t kept = 0;
  while (kept < path.points.size() && path.lengths[kept] < distance) ++kept;
  path.points.resize(kept);
  path.lengths.resize(kept);
  const float length = kept == 0 ? 0.0f : path.lengths.back() + game::distance(path.points.back(), cut);
  path.points.push_back(cut);
  path.lengths.push_back(length);
}

Path path_from_points(std::span<const Vec3> points) {
  std::vector<Vec3> q;
  // Points within 0.0001 of the last kept one are dropped, since repeats would give spans without
  // a direction.
  for (const auto& point : points)
    if (q.empty() || distance_squared(point, q.back()) > 1e-8f) q.push_back(point);
  Path path;
  path.points.push_back(q.empty() ? Vec3{} : q[0]);
  for (std::size_t i = 0; i + 1 < q.size(); ++i) {
    const Vec3 p1 = q[i], p2 = q[i + 1];
    // The ends have no outer neighbour, so one is made by mirroring the second point through the
    // first, and likewise at the far end.
    const Vec3 p0 = i > 0 ? q[i - 1] : sub(scale(q[0], 2.0f), q[1]);
    const Vec3 p3 = i + 2 < q.size() ? q[i + 2] : sub(scale(q.back(), 2.0f), q[q.size() - 2]);
    const float t0 = 0.0f, t1 = t0 + knot_interval(p0, p1), t2 = t1 + knot_interval(p1, p2),
                t3 = t2 + knot_interval(p2, p3);
    // Eleven inner points plus the exact end point make 12 per span, so three distinct inputs give
    // 25 points.
    for (int k = 1; k < 12; ++k)
      path.points.push_back(catmull_rom(p0, p1, p2, p3, t0, t1, t2, t3, t1 + (t2 - t1) * (static_cast<float>(k) / 12.0f)));
    path.points.push_back(p2);
  }
  accumulate_lengths(path);
  return path;
}

}  // namespace brenvik::game
