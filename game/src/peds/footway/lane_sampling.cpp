/*
 * Converts between a distance along a pavement polyline and a place on it. One function turns a
 * distance into a point and a unit direction; the other finds the nearest spot to a ground
 * position and returns its distance along the lane and the gap to it. Both treat lane.lengths as
 * the running distance at each point, so an empty lane or arrays of different sizes abort the
 * process.
 */
#include "brenvik/game/peds/footway/lane_sampling.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "brenvik/core/num.hpp"

namespace brenvik::game {
namespace {

[[noreturn]] void lanes_have_points() {
  std::fputs("lanes have points\n", stderr);
  std::abort();
}

// The first entry equal to s in the total order of floats, else the last entry below s, else 0.
std::size_t segment_at(const std::vector<float>& lengths, float s) {
  std::size_t lo = 0, hi = lengths.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (core::total_less(lengths[mid], s)) lo = mid + 1;
    else hi = mid;
  }
  // With lengths 0, 4, 10, an s of 4 hits entry 1 exactly and an s of 7 falls back from entry 2 to
  // entry 1.
  if (lo < lengths.size() && core::total_order_key(lengths[lo]) == core::total_order_key(s)) return lo;
  return lo == 0 ? 0 : lo - 1;
}

}  // namespace

LanePoint lane_point_at(const PavementLane& lane, float s) {
  const auto& p = lane.points;
  if (p.empty() || lane.lengths.size() != p.size()) lanes_have_points();
  if (p.size() == 1) return {p[0], {0, 0, 1}};
  s = core::fmin(core::fmax(s, 0.0f), lane.length);
  std::size_t i = segment_at(lane.lengths, s);
  // At the lane's end the search returns the last point, which starts no segment. For lengths 0,
  // 4, 10 and s = 10, i drops from 2 to 1 and t becomes 1.
  if (i > p.size() - 2) i = p.size() - 2;
  const float l0 = lane.lengths[i], l1 = lane.lengths[i + 1];
  const float t = l1 - l0 > 0.0001f ? (s - l0) / (l1 - l0) : 0.0f;
  const Vec3 d{p[i + 1].x - p[i].x, p[i + 1].y - p[i].y, p[i + 1].z - p[i].z};
  const Vec3 point{p[i].x + t * d.x, p[i].y + t * d.y, p[i].z + t * d.z};
  const float inverse = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Coincident points make the inverse infinite, so the direction falls back to +z.
  if (!(inverse > 0.0f) || !std::isfinite(inverse)) return {point, {0, 0, 1}};
  return {point, {d.x * inverse, d.y * inverse, d.z * inverse}};
}

LaneProjection lane_project(const PavementLane& lane, float x, float z) {
  const auto& p = lane.points;
  if (p.empty() || lane.lengths.size() != p.size()) lanes_have_points();
  if (p.size() == 1) return {0.0f, std::numeric_limits<float>::max()};
  LaneProjection best{0.0f, 0.0f};
  bool found = false;
  float best_squared = 0;  // ex * ex + ez * ez of the best segment
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const Vec3& a = p[i];
    const Vec3& b = p[i + 1];
    const float dx = b.x - a.x, dz = b.z - a.z;
    const float dd = dx * dx + dz * dz;
    // A segment with almost no ground length is treated as its first point, which avoids dividing
    // by zero.
    const float h = dd > 1e-8f ? core::fclamp(((x - a.x) * dx + (z - a.z) * dz) / dd, 0.0f, 1.0f) : 0.0f;
    const float ex = x - (a.x + h * dx), ez = z - (a.z + h * dz);
    const float squared = ex * ex + ez * ez;
    // The root is monotone: a square not below the best's gives a distance not below it.
    if (found && !(squared < best_squared)) continue;
    const float distance = std::sqrt(squared);
    // Different squares can round to the same root; the earlier segment then stays the best.
    if (!found || distance < best.distance) {
      best = {lane.lengths[i] + h * (lane.lengths[i + 1] - lane.lengths[i]), distance};
      best_squared = squared;
      found = true;
    }
  }
  return best;
}

}  // namespace brenvik::game
