#pragma once
// A position or a vector of three 32-bit floats (metres unless said otherwise), as the
// simulation's records and the frame collision interface carry them.

#include <string>

namespace brenvik::game {

struct Vec3 {
  float x = 0, y = 0, z = 0;
  bool operator==(const Vec3&) const = default;
};

// "Vec3(1.0, 2.0, 3.0)": the three components in float debug form.
std::string debug_text(const Vec3& v);

}  // namespace brenvik::game
