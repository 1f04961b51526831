/*
 * Bends an aim direction by random angles, applies a flinch to a rotation, and finds where a ray
 * first meets a capsule. deviate_aim advances a state owned by the caller, so equal starting
 * states give equal results. ray_capsule_hit needs u to be of unit length, because its equations
 * leave that length out.
 */
#include "brenvik/game/combat/hitbox/aim.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/world/quat_ops.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr std::uint64_t draw_multiplier = 0x2545F4914F6CDD1DULL;
constexpr float degree = 0.0174533f;

std::uint64_t xorshift(std::uint64_t x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x;
}

// One angle from two steps: the magnitude from the first's product, the sign from the second's
// raw bit 0.
float draw_angle(std::uint64_t& state, std::uint32_t n) {
  // Zero maps to zero here, so a state of 0 would yield an angle of 0 on every draw.
  state = xorshift(state);
  const auto k = static_cast<std::uint32_t>((state * draw_multiplier) >> 33) % n;
  state = xorshift(state);
  const float degrees = static_cast<float>(k);
  return ((state & 1) != 0 ? -degrees : degrees) * degree;
}

}  // namespace

Vec3 deviate_aim(const Vec3& d, float spread, std::uint8_t floor, std::uint64_t& state) {
  const std::int32_t n = core::saturate_cast<std::int32_t>(spread);
  // Past this line n is at least 1, which keeps the modulo in draw_angle valid. A spread of 3
  // gives whole angles of 0, 1 or 2 degrees either way. Returning here leaves the state untouched.
  if (n <= floor) return d;
  const auto count = static_cast<std::uint32_t>(n);
  const float a = draw_angle(state, count), b = draw_angle(state, count), c = draw_angle(state, count);
  Vec3 v{d.x, d.y * std::cos(a) - d.z * std::sin(a), d.y * std::sin(a) + d.z * std::cos(a)};
  v = {v.x * std::cos(b) + v.z * std::sin(b), v.y, v.z * std::cos(b) - v.x * std::sin(b)};
  v = {v.x * std::cos(c) - v.y * std::sin(c), v.x * std::sin(c) + v.y * std::cos(c), v.z};
  const float inverse = 1 / std::sqrt(dot(v, v));
  if (!(std::isfinite(inverse) && inverse > 0)) return d;
  return {v.x * inverse, v.y * inverse, v.z * inverse};
}

Quat flinch_rotation(const Flinch& f, const Quat& s) {
  if (!f.active) return s;
  return conjugate(f.rotation) * s * f.rotation;
}

std::optional<float> ray_capsule_hit(const Vec3& o, const Vec3& u, const Vec3& a, const Vec3& b, float r) {
  const Vec3 e = sub(b, a);
  const float length2 = dot(e, e);
  const bool degenerate = length2 < 1e-12f;
  const float w = degenerate ? 0.0f : core::fclamp(dot(sub(o, a), e) / length2, 0.0f, 1.0f);
  const Vec3 p{a.x + w * e.x, a.y + w * e.y, a.z + w * e.z};
  const Vec3 po = sub(p, o);
  // An origin already inside the capsule is a hit at distance 0.
  if (dot(po, po) <= r * r) return 0.0f;

  std::optional<float> hit;
  const Vec3 m = sub(o, a);
  const float k = dot(e, u), v = dot(e, m), q = dot(m, u);
  const float big_d = length2 - k * k;
  // A value near zero means the ray runs along the axis or the axis is a point; the side is then
  // skipped and the end spheres decide.
  if (std::abs(big_d) > 1e-9f) {
    const float h = length2 * q - v * k;
    const float disc = h * h - (length2 * dot(m, m) - v * v - r * r * length2) * big_d;
    if (disc >= 0) {
      const float t = (-h - std::sqrt(disc)) / big_d;
      // The side hit counts only between the two ends; along runs from 0 at a to length2 at b.
      const float along = v + k * t;
      if (t >= 0 && along > 0 && along < length2) hit = t;
    }
  }
  for (const Vec3& c : {a, b}) {
    const Vec3 mc = sub(o, c);
    const float qc = dot(mc, u);
    const float g = r * r - dot(mc, mc) + qc * qc;
    if (g < 0) continue;
    const float t = -qc - std::sqrt(g);
    if (t >= 0 && (!hit || t < *hit)) hit = t;
  }
  if (hit && std::isfinite(*hit)) return hit;
  return std::nullopt;
}

}  // namespace brenvik::game
