#pragma once
// Three small exact routines of the combat rules: scattering a shot direction by whole degrees,
// re-expressing a bone rotation in a flinch's frame, and a ray against one capsule.

#include <cstdint>
#include <optional>

#include "brenvik/game/world/quat.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

struct Flinch {
  bool active = false;
  Quat rotation;
};

// Turns d about x, y and z by three whole-degree angles below trunc(spread), each drawn from two
// xorshift steps of `random_state` (six in all); a spread at or below `floor` degrees returns d
// and leaves the state alone. The result is normalised, or d when it cannot be.
Vec3 deviate_aim(const Vec3& direction, float spread, std::uint8_t floor, std::uint64_t& random_state);

// conj(r) s r for an active flinch with rotation r, else s bit for bit.
Quat flinch_rotation(const Flinch& flinch, const Quat& rotation);

// The distance along the unit direction at which the ray meets the capsule a-b of `radius`;
// 0 from inside.
std::optional<float> ray_capsule_hit(const Vec3& origin, const Vec3& direction, const Vec3& a, const Vec3& b,
                                     float radius);

}  // namespace brenvik::game
