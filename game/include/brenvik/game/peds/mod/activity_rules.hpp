#pragma once
// Small rules that the pedestrians' activity handlers and walkers share: activity tests, the
// horizontal unit vector, turning toward a point, and the way a pedestrian gets back on its feet
// after a reaction (to Flee while afraid, else Walk).

#include <cmath>
#include <optional>
#include <variant>

#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/game/peds/mod/vec_math.hpp"

namespace brenvik::game {

template <class... A>
bool holds_any(const PedActivity& s) {
  return (std::holds_alternative<A>(s) || ...);
}

namespace peds_math {
// std::hypot of two floats as the C library computes it for finite arguments (the squares and
// their sum in double, its square root rounded to float), inline: the walkers take one for every
// neighbour. Others go to the library.
inline float hypot_2d(float x, float z) {
  if (!std::isfinite(x) || !std::isfinite(z)) return std::hypot(x, z);
  const double dx = x, dz = z;
  return static_cast<float>(std::sqrt(dx * dx + dz * dz));
}
// (x, 0, z) / |(x, z)|; none when that length is zero or not finite.
inline std::optional<Vec3> unit_2d(float x, float z) {
  const float l = std::hypot(x, z);
  if (!(l > 0) || !std::isfinite(l)) return std::nullopt;
  return Vec3{x / l, 0, z / l};
}
inline Vec3 facing(float heading) { return {std::sin(heading), 0, std::cos(heading)}; }
inline float dot_2d(Vec3 a, Vec3 b) { return a.x * b.x + a.z * b.z; }
// The horizontal velocity toward a point at a speed; zero within 1 mm (or for a point that is
// not finite).
inline Vec3 velocity_toward(Vec3 from, Vec3 to, float speed) {
  const float dx = to.x - from.x, dz = to.z - from.z;
  const float d = std::hypot(dx, dz);
  if (!(d >= 0.001f) || !std::isfinite(d)) return {};
  return {dx / d * speed, 0, dz / d * speed};
}
}  // namespace peds_math

// Turns the pedestrian toward a point at up to 4 pi rad/s (half that in its first 0.2 s); a point
// on the pedestrian, or one that is not finite, turns nothing.
void turn_toward_point(Ped& ped, const Vec3& point, float dt);

// The end of a reaction: onto the nearest lane within `reach`, then Flee from the threat while
// afraid, else Walk.
void back_on_feet(Ped& ped, const FootwayGraph& graph, float reach);

// Whether a car record is finite in every value the rules read.
bool car_finite(const NearCar& car);

}  // namespace brenvik::game
