/*
 * Lays out a turn to the opposite heading as evenly spaced points, and moves a car's progress
 * along them. The builder strings together straight and curved pieces, walks them in small steps
 * and records a pose at each mark. The advance then runs along the points, stopping and pausing
 * wherever the direction of travel changes. The track's `time` is a distance in metres, not
 * seconds.
 */
#include "brenvik/game/traffic/drive/turn_track.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
// The factor 4 that turns `time` into a point index in advance_track is the inverse of this, so
// the two must change together.
constexpr float point_spacing = 0.25f;

struct Piece {
  float sign;  // +1 forwards, -1 backwards
  float turn;  // radians towards `side`
  float length;
};

Vec3 flat_unit(const Vec3& v, const Vec3& fallback) {
  const Vec3 flat{v.x, 0, v.z};
  const float inverse = 1.0f / length(flat);
  // A vector without horizontal length gives an infinite inverse and so takes the fallback, as
  // does a NaN.
  if (!(std::isfinite(inverse) && inverse > 0)) return fallback;
  return flat * inverse;
}

}  // namespace

ManoeuvreTrack build_turn_track(const Vec3& start, const Vec3& forward, const Vec3& target, float reverse_first,
                                float radius, float pivot) {
  const Vec3 f = flat_unit(forward, {0, 0, 1});
  const Vec3 plus = flat_unit({f.z, 0, -f.x}, {1, 0, 0});
  Vec3 side = plus;
  const float d = dot(target - start, plus);
  if (std::abs(d) >= 0.05f) side = side * (d < 0 ? -1.0f : 1.0f);
  const float across = std::abs(d);

  std::vector<Piece> pieces;
  if (reverse_first > 0.05f) pieces.push_back({-1, 0, reverse_first});
  const float r = core::fmax(radius, 1.0f);
  // With room for it, a single half circle of radius across / 2 does the turn.
  if (across >= 2 * r) {
    pieces.push_back({1, pi, across * 0.5f * pi});
  } else {
    // Forward, back and forward again move the car sideways by 2r - 4r cos(theta), solved here for
    // `across`. With across 3 and r 4 the cosine is 0.3125 and theta 1.25 rad. The lower clamp
    // keeps the backward piece longer than zero.
    const float theta = std::acos(core::fclamp((2 - across / r) * 0.25f, 0.02f, 0.9f));
    pieces.push_back({1, theta, r * theta});
    pieces.push_back({-1, pi - 2 * theta, r * (pi - 2 * theta)});
    pieces.push_back({1, theta, r * theta});
  }
  float total = 0;
  for (const Piece& p : pieces) total += p.length;

  ManoeuvreTrack track;
  track.turns_plus = dot(side, plus) > 0 ? 1 : 0;
  track.points.push_back({start.x, start.y, start.z, std::atan2(f.x, f.z), pieces.front().sign < 0 ? std::uint8_t{1} : std::uint8_t{0}});
  // The pivot is what follows the arcs; each recorded point is converted back to the car's origin.
  Vec3 at = start + f * pivot;
  float phi = 0;
  float travelled = 0;
  float next_mark = point_spacing;
  for (const Piece& p : pieces) {
    const float steps_f = core::fmax(std::ceil(p.length / 0.05f), 1.0f);
    const auto steps = core::saturate_cast<std::uint32_t>(steps_f);
    const float delta = p.length / static_cast<float>(steps);
    for (std::uint32_t i = 0; i < steps; ++i) {
      const float turn_step = p.turn * delta / p.length;
      const float mid = phi + turn_step / 2;
      at += (f * std::cos(mid) + side * std::sin(mid)) * (p.sign * delta);
      phi += turn_step;
      travelled += delta;
      if (travelled + 0.0001f >= next_mark) {
        const Vec3 heading = f * std::cos(phi) + side * std::sin(phi);
        const Vec3 origin = at - heading * pivot;
        const float y = start.y + (travelled / total) * (target.y - start.y);
        track.points.push_back(
            {origin.x, y, origin.z, std::atan2(heading.x, heading.z), p.sign < 0 ? std::uint8_t{1} : std::uint8_t{0}});
        next_mark += point_spacing;
      }
    }
  }
  return track;
}

bool advance_track(ManoeuvreTrack& track, float dt) {
  if (track.pause > 0) {
    track.pause -= dt;
    return false;
  }
  const std::size_t n = track.points.size();
  const float end = n == 0 ? 0.0f : static_cast<float>(n - 1) * point_spacing;
  const auto current = core::saturate_cast<std::size_t>(std::floor(track.time * 4 + 0.001f));
  float stop = end;
  // Starts past the current point, so that a change of direction already stopped at is not found
  // again.
  for (std::size_t k = current + 1; k + 1 < n; ++k) {
    if (track.points[k].reverse != track.points[k + 1].reverse) {
      stop = static_cast<float>(k) * point_spacing;
      break;
    }
  }
  // Slows at 2 m/s² towards the stop: 0.25 m before it the cap is 1 m/s. The floor of 0.3 makes
  // sure the stop is reached.
  const float cap = core::fmax(std::sqrt(core::fmax(stop - track.time, 0.0f) * 4), 0.3f);
  track.rate = core::fmin(core::fmin(track.rate + dt * 1.5f, 2.0f), cap);
  const float t1 = track.time + track.rate * dt;
  if (t1 >= stop - 0.0001f) {
    track.time = stop;
    track.rate = 0;
    if (stop >= end - 0.0001f) return true;
    track.pause = 0.7f;
    return false;
  }
  track.time = t1;
  return false;
}

}  // namespace brenvik::game::traffic
