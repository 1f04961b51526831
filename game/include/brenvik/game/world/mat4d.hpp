#pragma once
// Double-precision 4 x 4 products for re-expressing a placed transform about a pivot: the
// result is stored back in single precision. Matrices are four columns of four values.

#include <array>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

using Mat4f = std::array<float, 16>;
using Mat4d = std::array<double, 16>;

// A B: column j of the result is A applied to column j of B.
Mat4d mat4d_mul(const Mat4d& a, const Mat4d& b);

// transform = T(o)^-1 x transform x T(o), T(o) the translation by the pivot offset o.
void chain_transform(Mat4f& transform, const Vec3& o);

}  // namespace brenvik::game
