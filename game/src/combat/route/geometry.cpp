/*
 * Converts between a route parameter from 0 to 1 and points in the world, and moves route.t ahead
 * of whoever follows the route. route_point_at gives the centre line, route_offset_point shifts it
 * sideways into a lane, and route_nearest_t goes the other way, from a position to a parameter.
 * route_push_toward and route_lead build on these to advance route.t, while route_steps_near keeps
 * its own marks in step_reached.
 */
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

// The fractional part in [0, 1).
float wrap_unit(float t) {
  float w = t - std::floor(t);
  // A tiny negative t such as -1e-9 rounds to exactly 1 after the subtraction, which would leave
  // the range.
  if (w >= 1.0f) w = 0;
  return w;
}

}  // namespace

Vec3 route_point_at(const Route& route, float t) {
  const auto& p = route.points;
  if (p.size() == 1) return p.front();
  // The parameter is spread evenly over the segments, not over their lengths: with 5 points, 0.3
  // gives 1.2, a fifth of the way along the second segment. At least one point is required.
  const float u = core::fclamp(t, 0.0f, 1.0f) * static_cast<float>(p.size() - 1);
  std::size_t i = core::saturate_cast<std::size_t>(std::floor(u));
  // At t = 1 the floor lands on the last point, so the last segment is used with a fraction of 1.
  if (i > p.size() - 2) i = p.size() - 2;
  const float f = u - static_cast<float>(i);
  const Vec3& a = p[i];
  const Vec3& b = p[i + 1];
  return {a.x * (1 - f) + b.x * f, a.y * (1 - f) + b.y * f, a.z * (1 - f) + b.z * f};
}

Vec3 route_offset_point(const Route& route, float t) {
  if (route.offset == 0) return route_point_at(route, t);
  // The direction is taken between samples about half a unit to each side, limited to 0.05 of the
  // parameter on short routes.
  const float h = core::fmin(0.5f / core::fmax(route.length, 0.5f), 0.05f);
  const Vec3 a = route_point_at(route, core::fmin(t + h, 1.0f));
  const Vec3 b = route_point_at(route, core::fmax(t - h, 0.0f));
  const Vec3 p = route_point_at(route, t);
  float dx = a.x - b.x, dz = a.z - b.z;
  const float inv = 1.0f / std::hypot(dx, dz);
  // Samples at the same flat position give an infinite inverse; the lane shift is then left out.
  if (std::isfinite(inv) && inv > 0) {
    dx *= inv;
    dz *= inv;
  } else {
    dx = dz = 0;
  }
  return {p.x - dz * route.offset, p.y, p.z + dx * route.offset};
}

std::pair<float, float> route_nearest_t(const Route& route, float x, float z, float lo, float hi) {
  const auto& p = route.points;
  if (p.size() == 1) {
    const float dx = p[0].x - x, dz = p[0].z - z;
    return {0.0f, dx * dx + dz * dz};
  }
  const std::size_t s = p.size() - 1;
  const float sf = static_cast<float>(s);
  // The window becomes the segments from a up to but not including b, with at least one segment
  // even when lo equals hi.
  std::size_t a = core::saturate_cast<std::size_t>(std::floor(core::fclamp(lo, 0.0f, 1.0f) * sf));
  if (a > s - 1) a = s - 1;
  std::size_t b = core::saturate_cast<std::size_t>(std::ceil(core::fclamp(hi, 0.0f, 1.0f) * sf));
  if (b < a + 1) b = a + 1;
  if (b > s) b = s;
  float best_t = 0, best_d = 0;
  bool have = false;
  for (std::size_t j = a; j < b; ++j) {
    const float ex = p[j + 1].x - p[j].x, ez = p[j + 1].z - p[j].z;
    const float l2 = ex * ex + ez * ez;
    float along = 0;
    if (l2 > 1e-8f) along = core::fclamp(((x - p[j].x) * ex + (z - p[j].z) * ez) / l2, 0.0f, 1.0f);
    const float c = core::fclamp((static_cast<float>(j) + along) / sf, lo, hi);
    // The distance is measured again at the clamped parameter, so the returned pair belongs
    // together.
    const Vec3 q = route_point_at(route, c);
    const float d = (q.x - x) * (q.x - x) + (q.z - z) * (q.z - z);
    if (!have || d < best_d) {
      best_t = c;
      best_d = d;
      have = true;
    }
  }
  return {best_t, best_d};
}

void route_push_toward(Route& route, const Vec3& position, float target, float reach) {
  const float d = route.t;
  float f, e;
  if (target > d) {
    // f is the way forward around a loop and e the way back. From 0.9 to 0.1, f is 0.2 and e is
    // 0.8, so a looped route goes forward.
    f = target - d;
    e = 1 - target + d;
  } else {
    f = 1 - d + target;
    e = d - target;
  }
  float g;
  if (route.looped)
    g = f < e ? 1.0f : -1.0f;
  else
    g = target > d ? 1.0f : target < d ? -1.0f : route.dir;
  const float old = route.dir;
  route.dir = g;
  // With the direction unchanged, the point stays put until the follower is within reach; a
  // reversal moves it at once.
  if (g == old && !(flat_distance(position, route_offset_point(route, d)) < reach)) return;
  const float h = 0.75f / core::fmax(route.length, 0.01f);
  const float next = d + 2 * h * g;
  if (route.looped) {
    route.t = (f < h || e < h) ? target : wrap_unit(next);
    return;
  }
  // A step of 1.5 units that would pass the target stops on it.
  const bool passed = (g > 0 && target < next) || (g < 0 && next < target);
  route.t = passed ? target : core::fclamp(next, 0.0f, 1.0f);
}

void route_lead(Route& route, const Vec3& position, float target, bool wrap) {
  const float h = 0.75f / core::fmax(route.length, 0.01f);
  const float g = route.dir * h;
  // Eight steps of 0.75 bound the lead to about 6 units per call. With wrap on a loop, the steps
  // follow route.dir and ignore the target.
  for (int i = 0; i < 8; ++i) {
    if (flat_distance(position, route_offset_point(route, route.t)) >= 0.75f) return;
    if (wrap && route.looped) {
      route.t = wrap_unit(route.t + g);
      continue;
    }
    const float diff = target - route.t;
    if (std::abs(diff) <= 1e-6f) return;
    const float sign = diff > 0 ? 1.0f : diff < 0 ? -1.0f : diff;  // NaN stays NaN
    route.t += sign * (std::abs(diff) < h ? std::abs(diff) : h);
  }
}

std::vector<StepNear> route_steps_near(Route& route, float t, float reach) {
  route.step_reached.resize(route.steps.size(), 0);
  std::vector<StepNear> out;
  for (std::size_t i = 0; i < route.steps.size(); ++i) {
    const float g = std::abs(route.steps[i].at - t);
    const float distance = (route.looped ? core::fmin(g, 1 - g) : g) * route.length;
    const bool within = reach > distance;
    // The second value is true only on entering reach; leaving it clears the mark, so a later
    // return reports the step as new again.
    if (within) out.push_back({i, route.step_reached[i] == 0});
    route.step_reached[i] = within ? 1 : 0;
  }
  return out;
}

}  // namespace brenvik::game
