/*
 * Provides the 4 x 4 matrix arithmetic used for placing models. Matrices are stored column by
 * column, so element (row, col) is at 4 * col + row and the translation sits at 12 to 14. The
 * determinant and the inverse share one set of 2 x 2 minors, which must come from the same matrix
 * as the elements they are combined with.
 */
#include <cmath>

#include "brenvik/assets/world/placement.hpp"

namespace brenvik::assets {

// The product applies b first and a second when it acts on a point, so a parent transform goes on
// the left.
Mat4 mat_mul(const Mat4& a, const Mat4& b) {
  Mat4 c{};
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row)
      c[4 * col + row] = a[row] * b[4 * col] + a[4 + row] * b[4 * col + 1] + a[8 + row] * b[4 * col + 2] +
                         a[12 + row] * b[4 * col + 3];
  return c;
}

namespace {

// The 2 x 2 minors shared by the determinant and the inverse (rows 0..1 and rows 2..3).
struct Minors {
  float s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5;
};

// Both halves list the column pairs in the order 01, 02, 03, 12, 13, 23; det_of and the adjugate
// depend on that order.
Minors minors(const Mat4& m) {
  // e(row, col)
  const auto e = [&](int row, int col) { return m[4 * col + row]; };
  return {e(0, 0) * e(1, 1) - e(1, 0) * e(0, 1), e(0, 0) * e(1, 2) - e(1, 0) * e(0, 2),
          e(0, 0) * e(1, 3) - e(1, 0) * e(0, 3), e(0, 1) * e(1, 2) - e(1, 1) * e(0, 2),
          e(0, 1) * e(1, 3) - e(1, 1) * e(0, 3), e(0, 2) * e(1, 3) - e(1, 2) * e(0, 3),
          e(2, 0) * e(3, 1) - e(3, 0) * e(2, 1), e(2, 0) * e(3, 2) - e(3, 0) * e(2, 2),
          e(2, 0) * e(3, 3) - e(3, 0) * e(2, 3), e(2, 1) * e(3, 2) - e(3, 1) * e(2, 2),
          e(2, 1) * e(3, 3) - e(3, 1) * e(2, 3), e(2, 2) * e(3, 3) - e(3, 2) * e(2, 3)};
}

// Expands along the top two rows, pairing each minor with the one from the other two columns: s0
// (columns 0 and 1) goes with c5 (columns 2 and 3).
float det_of(const Minors& n) {
  return n.s0 * n.c5 - n.s1 * n.c4 + n.s2 * n.c3 + n.s3 * n.c2 - n.s4 * n.c1 + n.s5 * n.c0;
}

}  // namespace

float determinant(const Mat4& m) { return det_of(minors(m)); }

// Takes the point's fourth coordinate as 1, so the translation applies in full. The bottom row is
// ignored and there is no perspective division.
Vec3 transform_point(const Mat4& m, const Vec3& p) {
  Vec3 out;
  for (int i = 0; i < 3; ++i) out[i] = m[i] * p[0] + m[4 + i] * p[1] + m[8 + i] * p[2] + m[12 + i];
  return out;
}

// Inverts the matrix of a model's attachment, or gives nothing when there is no matrix or it is
// too close to flat. Callers must handle the empty result.
std::optional<Mat4> model_matrix_inverse(const TileModel& model) {
  if (!model.attachment || !model.attachment->matrix) return std::nullopt;
  const Mat4& m = *model.attachment->matrix;
  float lengths = 1.0f;
  for (int col = 0; col < 3; ++col)
    lengths *= std::sqrt(m[4 * col] * m[4 * col] + m[4 * col + 1] * m[4 * col + 1] + m[4 * col + 2] * m[4 * col + 2]);
  // A zero axis stops here, before the division by lengths; the negated comparison also catches
  // NaN.
  if (!(lengths > 0.0f)) return std::nullopt;
  const Minors n = minors(m);
  const float det = det_of(n);
  // Dividing by the axis lengths makes the test independent of scale. A uniform scale of 0.01 has
  // a determinant of 0.000001, but the lengths multiply to the same value, so the ratio is 1 and
  // the matrix is accepted.
  if (!(std::fabs(det / lengths) > 0.001f)) return std::nullopt;
  const auto e = [&](int row, int col) { return m[4 * col + row]; };
  // The adjugate, row by row (a(i, j) is row i, column j of the inverse).
  const float a[4][4] = {
      {e(1, 1) * n.c5 - e(1, 2) * n.c4 + e(1, 3) * n.c3, -e(0, 1) * n.c5 + e(0, 2) * n.c4 - e(0, 3) * n.c3,
       e(3, 1) * n.s5 - e(3, 2) * n.s4 + e(3, 3) * n.s3, -e(2, 1) * n.s5 + e(2, 2) * n.s4 - e(2, 3) * n.s3},
      {-e(1, 0) * n.c5 + e(1, 2) * n.c2 - e(1, 3) * n.c1, e(0, 0) * n.c5 - e(0, 2) * n.c2 + e(0, 3) * n.c1,
       -e(3, 0) * n.s5 + e(3, 2) * n.s2 - e(3, 3) * n.s1, e(2, 0) * n.s5 - e(2, 2) * n.s2 + e(2, 3) * n.s1},
      {e(1, 0) * n.c4 - e(1, 1) * n.c2 + e(1, 3) * n.c0, -e(0, 0) * n.c4 + e(0, 1) * n.c2 - e(0, 3) * n.c0,
       e(3, 0) * n.s4 - e(3, 1) * n.s2 + e(3, 3) * n.s0, -e(2, 0) * n.s4 + e(2, 1) * n.s2 - e(2, 3) * n.s0},
      {-e(1, 0) * n.c3 + e(1, 1) * n.c1 - e(1, 2) * n.c0, e(0, 0) * n.c3 - e(0, 1) * n.c1 + e(0, 2) * n.c0,
       -e(3, 0) * n.s3 + e(3, 1) * n.s1 - e(3, 2) * n.s0, e(2, 0) * n.s3 - e(2, 1) * n.s1 + e(2, 2) * n.s0},
  };
  Mat4 inverse;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      const float v = a[row][col] / det;
      // A small determinant can still overflow the quotient, so one bad element rejects the whole
      // inverse.
      if (!std::isfinite(v)) return std::nullopt;
      inverse[4 * col + row] = v;
    }
  return inverse;
}

}  // namespace brenvik::assets
