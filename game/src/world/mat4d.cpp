/*
 * Multiplies column-major 4x4 matrices in double precision, and re-bases a float transform onto a
 * given origin.
 */
#include "brenvik/game/world/mat4d.hpp"

namespace brenvik::game {
namespace {

Mat4d translation(double x, double y, double z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

}  // namespace

Mat4d mat4d_mul(const Mat4d& a, const Mat4d& b) {
  Mat4d out{};
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[4 * k + row] * b[4 * col + k];
      out[4 * col + row] = sum;
    }
  return out;
}

void chain_transform(Mat4f& transform, const Vec3& o) {
  Mat4d m;
  for (int i = 0; i < 16; ++i) m[i] = transform[i];
  // Read right to left: add o, apply m, subtract o. The rotation R stays, and the translation t
  // becomes t + R*o - o.
  const Mat4d result = mat4d_mul(mat4d_mul(translation(-double(o.x), -double(o.y), -double(o.z)), m),
                                 translation(o.x, o.y, o.z));
  for (int i = 0; i < 16; ++i) transform[i] = static_cast<float>(result[i]);
}

}  // namespace brenvik::game
