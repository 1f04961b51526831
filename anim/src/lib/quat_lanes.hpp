#pragma once
// The quaternion formulas of quat.hpp that sampling runs per joint, on the four float lanes of one
// register. Each lane performs the scalar form's operations on the same operands in the same
// order (no fused multiply-add, subtractions kept as subtractions), so every number comes out
// bit-identical to nlerp, normalised, is_finite and glm's quaternion product (a NaN stays a NaN).
// Without SSE2 the scalar forms themselves are used.

#include "brenvik/anim/lib/quat.hpp"

#if defined(__SSE2__)
#include <cfloat>
#include <cstddef>

#include <emmintrin.h>
#endif

namespace brenvik::anim::lanes {

#if defined(__SSE2__)

static_assert(offsetof(Quat, x) == 0 && offsetof(Quat, w) == 12, "quaternions are stored x, y, z, w");

using Q4 = __m128;  // lanes x, y, z, w

inline Q4 load(const Quat& q) { return _mm_loadu_ps(&q.x); }
inline void store(Quat& q, Q4 v) { _mm_storeu_ps(&q.x, v); }

inline bool all_finite(Q4 a, Q4 b) {
  const __m128 sign = _mm_set1_ps(-0.0f), max = _mm_set1_ps(FLT_MAX);
  const __m128 ok = _mm_and_ps(_mm_cmple_ps(_mm_andnot_ps(sign, a), max), _mm_cmple_ps(_mm_andnot_ps(sign, b), max));
  return _mm_movemask_ps(ok) == 0xF;
}

// x·x + y·y + z·z + w·w, added left to right as written.
inline float dot(Q4 a, Q4 b) {
  const __m128 p = _mm_mul_ps(a, b);
  __m128 s = _mm_add_ss(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)));
  s = _mm_add_ss(s, _mm_movehl_ps(p, p));
  s = _mm_add_ss(s, _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3)));
  return _mm_cvtss_f32(s);
}

inline Q4 normalised(Q4 q) {
  const float len = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(dot(q, q))));
  if (!(len > 0.0f) || !std::isfinite(len)) return load(identity_quat());
  const float inv = 1.0f / len;
  return _mm_mul_ps(q, _mm_set1_ps(inv));
}

// nlerp before its normalisation: b negated when the dot product is negative, then a(1-t) + bt.
inline Q4 lerp_shortest(Q4 a, Q4 b, float t) {
  if (dot(a, b) < 0.0f) b = _mm_xor_ps(b, _mm_set1_ps(-0.0f));
  const float s = 1.0f - t;
  return _mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(s)), _mm_mul_ps(b, _mm_set1_ps(t)));
}

inline Q4 nlerp(Q4 a, Q4 b, float t) { return normalised(lerp_shortest(a, b, t)); }

// p ⊗ q as glm forms it: w = pw·qw - px·qx - py·qy - pz·qz, x = pw·qx + px·qw + py·qz - pz·qy and
// so on. Computed with w in lane 0, where the w row's subtractions are taken from a lane-wise
// difference, then turned back to x, y, z, w.
inline Q4 multiply(Q4 p, Q4 q) {
  // Lane orders below are (w, x, y, z) of the result.
  const __m128 pw = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
  const __m128 t1 = _mm_mul_ps(pw, _mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 1, 0, 3)));  // pw·(qw qx qy qz)
  const __m128 t2 = _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 1, 0, 0)),       // (px px py pz)
                               _mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 3, 3, 0)));      // (qx qw qw qw)
  const __m128 t3 = _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 2, 1, 1)),       // (py py pz px)
                               _mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 0, 2, 1)));      // (qy qz qx qy)
  const __m128 t4 = _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 0, 2, 2)),       // (pz pz px py)
                               _mm_shuffle_ps(q, q, _MM_SHUFFLE(0, 2, 1, 2)));      // (qz qy qz qx)
  __m128 r = _mm_move_ss(_mm_add_ps(t1, t2), _mm_sub_ps(t1, t2));
  r = _mm_move_ss(_mm_add_ps(r, t3), _mm_sub_ps(r, t3));
  r = _mm_sub_ps(r, t4);
  return _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 3, 2, 1));
}

#else

using Q4 = Quat;

inline Q4 load(const Quat& q) { return q; }
inline void store(Quat& q, Q4 v) { q = v; }
inline bool all_finite(Q4 a, Q4 b) { return is_finite(a) && is_finite(b); }
inline Q4 normalised(Q4 q) { return anim::normalised(q); }
inline Q4 lerp_shortest(Q4 a, Q4 b, float t) {
  if (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0f) b = -b;
  const float s = 1.0f - t;
  return Quat(a.w * s + b.w * t, a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t);
}
inline Q4 nlerp(Q4 a, Q4 b, float t) { return anim::nlerp(a, b, t); }
inline Q4 multiply(Q4 p, Q4 q) { return p * q; }

#endif

}  // namespace brenvik::anim::lanes
