/*
 * Applies a clip's root motion to a position and heading. Each advance samples the track at the
 * old and new times, turns the difference into the current heading's frame and adds it. The result
 * is true once the clip has ended or has no track.
 */
#include "brenvik/game/peds/mod/clip_motion.hpp"

#include <cmath>
#include <numbers>

#include "brenvik/core/num.hpp"

namespace brenvik::game {
namespace {

constexpr float two_pi = 2 * std::numbers::pi_v<float>;

// v turned about +y by `angle` through the half-angle quaternion (0, sin a/2, 0, cos a/2).
Vec3 turn_about_y(const Vec3& v, float angle) {
  const float qy = std::sin(angle / 2), qw = std::cos(angle / 2);
  // t = 2 (q x v), v' = v + w t + q x t, with q = (0, qy, 0).
  const float tx = 2 * (qy * v.z), ty = 0, tz = 2 * (-qy * v.x);
  return {v.x + qw * tx + qy * tz, v.y + qw * ty, v.z + qw * tz - qy * tx};
}

bool out_car_marker_passed(const CarClipTrack& track, float old, float now) {
  // Starting from -1 lets a marker at exactly time 0 count on the first advance.
  const float after = old <= 0 ? -1.0f : old;
  for (const CarClipMarker& m : track.markers)
    if (m.action_code == clip_event_out_car && after < m.time && m.time <= now) return true;
  return false;
}

}  // namespace

const CarClipTrack* lookup_by_u32(const ClipTable& table, std::uint32_t key) {
  const auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

// Wraps into (-pi, pi]: 1.5 pi becomes -0.5 pi, and -pi becomes pi.
float wrap_heading(float angle) {
  float r = std::fmod(angle, two_pi);
  if (r > std::numbers::pi_v<float>)
    r -= two_pi;
  else if (r <= -std::numbers::pi_v<float>)
    r += two_pi;
  return r;
}

bool clip_advance(ClipMotion& motion, const ClipTable& clips, float dt, Vec3& position, float& heading) {
  const float old = motion.time;
  motion.time += dt;
  const CarClipTrack* track = lookup_by_u32(clips, motion.clip);
  if (!track) {
    position.y = motion.floor;
    return true;
  }
  glm::vec4 s0 = sample_root_track(*track, old), s1 = sample_root_track(*track, motion.time);
  if (motion.mirror) {
    s0.x = -s0.x, s0.w = -s0.w;
    s1.x = -s1.x, s1.w = -s1.w;
  }
  // Subtracting s0.w removes the heading the track already had at the old time.
  const Vec3 step = turn_about_y({s1.x - s0.x, s1.y - s0.y, s1.z - s0.z}, heading - s0.w);
  position.x += step.x;
  position.y += step.y;
  position.z += step.z;
  heading = wrap_heading(heading + s1.w - s0.w);
  if (out_car_marker_passed(*track, old, motion.time)) motion.eased = true;
  // Each 1/60 s closes a quarter of the gap to the floor; a 1/30 s step leaves 0.5625 of it, the
  // same as two shorter ones.
  if (motion.eased)
    position.y += (motion.floor - position.y) * (1 - std::pow(0.75f, 60 * core::fmax(dt, 0.0f)));
  if (motion.time >= track->duration) {
    position.y = motion.floor;
    return true;
  }
  return false;
}

}  // namespace brenvik::game
