#pragma once
// A rotation of single-precision floats in (x, y, z, w) order, w the scalar part, as the
// simulation's records, the physics engine and the combat rules carry it; the identity by default.

namespace brenvik::game {

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
  bool operator==(const Quat&) const = default;
};

}  // namespace brenvik::game
