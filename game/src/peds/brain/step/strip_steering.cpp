#include "brenvik/game/peds/brain/step/strip_steering.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "brenvik/core/num.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {

namespace {

// a when c holds, else b, without a branch: the walker's tests on its neighbours go either way
// as often, which no prediction learns.
inline float pick(bool c, float a, float b) {
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) | (std::bit_cast<std::uint32_t>(b) & ~mask));
}

#if defined(__SSE2__)
// a where the mask is set, else b.
inline __m128 blend(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
// core::fmin and core::fmax, lane by lane: the other operand where one is NaN.
inline __m128 fmin_lanes(__m128 a, __m128 b) { return blend(_mm_cmpunord_ps(a, a), b, _mm_min_ps(b, a)); }
inline __m128 fmax_lanes(__m128 a, __m128 b) { return blend(_mm_cmpunord_ps(a, a), b, _mm_max_ps(b, a)); }

// What each obstacle alone decides, by obstacle. Four past the obstacles: the chain reads runs of
// four from any of them. caps_to: the speed each obstacle right ahead caps to, +inf for the others
// and for a NaN one (which takes no part in core::fmin).
struct Judged {
  alignas(32) float goes[StripObstacles::size + 4];
  alignas(32) float o_speed[StripObstacles::size + 4];
  alignas(32) float target[StripObstacles::size];
  alignas(32) float wide_close[StripObstacles::size + 4];
  alignas(32) float right_ahead[StripObstacles::size];
  alignas(32) float caps_to[StripObstacles::size + 4];
};

// Judges obstacles k .. k + 4 in the operations steer_past uses. Room on either side that is a
// number other than zero (`plain`, the common case) clamps with plain min and max: they differ
// from core::fmin and core::fmax only on a NaN bound and on a tie, which then has the bound's bits.
template <bool plain>
[[gnu::always_inline]] inline void judge_four(const StripWalker& w, const StripObstacles& c, std::size_t k, Judged& j) {
  const __m128 sign = _mm_set1_ps(-0.0f), lat = _mm_set1_ps(w.lat);
  const __m128 ahead = _mm_load_ps(c.ahead + k), side = _mm_load_ps(c.side + k);
  __m128 vx = _mm_load_ps(&c.motion[k].vx), vy = _mm_load_ps(&c.motion[k + 1].vx);
  __m128 vz = _mm_load_ps(&c.motion[k + 2].vx), speed = _mm_load_ps(&c.motion[k + 3].vx);
  _MM_TRANSPOSE4_PS(vx, vy, vz, speed);
  const __m128 along = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, _mm_set1_ps(w.along.x)), _mm_mul_ps(vy, _mm_set1_ps(w.along.y))),
                                  _mm_mul_ps(vz, _mm_set1_ps(w.along.z)));
  const __m128 g = _mm_cmpge_ps(along, _mm_set1_ps(0.2f));
  const __m128 o_speed = _mm_and_ps(g, speed);
  _mm_store_ps(j.goes + k, g);
  _mm_store_ps(j.o_speed + k, o_speed);
  const __m128 pass_side = blend(_mm_cmpgt_ps(_mm_andnot_ps(sign, side), _mm_set1_ps(0.15f)),
                                 blend(_mm_cmpgt_ps(side, _mm_setzero_ps()), _mm_set1_ps(-1.0f), _mm_set1_ps(1.0f)),
                                 _mm_set1_ps(-w.dir));
  const __m128 x = _mm_add_ps(_mm_add_ps(lat, side), _mm_mul_ps(pass_side, _mm_set1_ps(StripObstacles::radius + 0.6f)));
  const __m128 lo = _mm_set1_ps(w.lo), hi = _mm_set1_ps(w.hi);
  const __m128 t = plain ? _mm_min_ps(_mm_max_ps(x, lo), hi) : fmin_lanes(fmax_lanes(x, lo), hi);
  _mm_store_ps(j.target + k, t);
  _mm_store_ps(j.wide_close + k, _mm_and_ps(_mm_cmplt_ps(ahead, _mm_set1_ps(1.0f)),
                                            _mm_cmpgt_ps(_mm_andnot_ps(sign, _mm_sub_ps(t, lat)), _mm_set1_ps(0.4f))));
  const __m128 ra = _mm_and_ps(_mm_cmplt_ps(ahead, _mm_set1_ps(1.2f)), g);
  const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
  _mm_store_ps(j.right_ahead + k, ra);
  _mm_store_ps(j.caps_to + k, _mm_min_ps(blend(ra, o_speed, inf), inf));
}

template <bool plain>
void judge_each(const StripWalker& w, const StripObstacles& c, std::size_t n, Judged& j) {
  for (std::size_t k = 0; k < n; k += 4) judge_four<plain>(w, c, k, j);
}

#if defined(__x86_64__)
constexpr bool wide_built = true;
[[gnu::target("avx2")]] inline __m256 blend8(__m256 mask, __m256 a, __m256 b) {
  return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}
[[gnu::target("avx2")]] inline __m256 fmin8(__m256 a, __m256 b) {
  return blend8(_mm256_cmp_ps(a, a, _CMP_UNORD_Q), b, _mm256_min_ps(b, a));
}
[[gnu::target("avx2")]] inline __m256 fmax8(__m256 a, __m256 b) {
  return blend8(_mm256_cmp_ps(a, a, _CMP_UNORD_Q), b, _mm256_max_ps(b, a));
}

// The motions of obstacles k and k + 4, in the low and the high half.
[[gnu::target("avx2")]] inline __m256 motions_apart(const StripObstacles& c, std::size_t k) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(&c.motion[k].vx)), _mm_load_ps(&c.motion[k + 4].vx), 1);
}

// judge_four for obstacles k .. k + 8: the same operations lane for lane (each compare the SSE
// one's predicate; no fused multiply-add), so the same bits.
template <bool plain>
[[gnu::target("avx2"), gnu::always_inline]] inline void judge_eight(const StripWalker& w, const StripObstacles& c,
                                                                   std::size_t k, Judged& j) {
  const __m256 sign = _mm256_set1_ps(-0.0f), lat = _mm256_set1_ps(w.lat);
  const __m256 ahead = _mm256_loadu_ps(c.ahead + k), side = _mm256_loadu_ps(c.side + k);
  // Obstacles k .. k + 3 in the low half, k + 4 .. k + 7 in the high one, each half transposed.
  const __m256 r0 = motions_apart(c, k), r1 = motions_apart(c, k + 1), r2 = motions_apart(c, k + 2), r3 = motions_apart(c, k + 3);
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
  const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
  const __m256 vx = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0)), vy = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 vz = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0)), speed = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 along =
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vx, _mm256_set1_ps(w.along.x)), _mm256_mul_ps(vy, _mm256_set1_ps(w.along.y))),
                    _mm256_mul_ps(vz, _mm256_set1_ps(w.along.z)));
  const __m256 g = _mm256_cmp_ps(along, _mm256_set1_ps(0.2f), _CMP_GE_OS);
  const __m256 o_speed = _mm256_and_ps(g, speed);
  _mm256_store_ps(j.goes + k, g);
  _mm256_store_ps(j.o_speed + k, o_speed);
  const __m256 pass_side =
      blend8(_mm256_cmp_ps(_mm256_andnot_ps(sign, side), _mm256_set1_ps(0.15f), _CMP_GT_OS),
             blend8(_mm256_cmp_ps(side, _mm256_setzero_ps(), _CMP_GT_OS), _mm256_set1_ps(-1.0f), _mm256_set1_ps(1.0f)),
             _mm256_set1_ps(-w.dir));
  const __m256 x =
      _mm256_add_ps(_mm256_add_ps(lat, side), _mm256_mul_ps(pass_side, _mm256_set1_ps(StripObstacles::radius + 0.6f)));
  const __m256 lo = _mm256_set1_ps(w.lo), hi = _mm256_set1_ps(w.hi);
  const __m256 t = plain ? _mm256_min_ps(_mm256_max_ps(x, lo), hi) : fmin8(fmax8(x, lo), hi);
  _mm256_store_ps(j.target + k, t);
  _mm256_store_ps(j.wide_close + k,
                  _mm256_and_ps(_mm256_cmp_ps(ahead, _mm256_set1_ps(1.0f), _CMP_LT_OS),
                                _mm256_cmp_ps(_mm256_andnot_ps(sign, _mm256_sub_ps(t, lat)), _mm256_set1_ps(0.4f), _CMP_GT_OS)));
  const __m256 ra = _mm256_and_ps(_mm256_cmp_ps(ahead, _mm256_set1_ps(1.2f), _CMP_LT_OS), g);
  const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  _mm256_store_ps(j.right_ahead + k, ra);
  _mm256_store_ps(j.caps_to + k, _mm256_min_ps(blend8(ra, o_speed, inf), inf));
}

// judge_each eight obstacles at a time while they last (they are padded to whole fours, so
// perhaps a four after them), for processors with AVX2.
template <bool plain>
[[gnu::target("avx2"), gnu::noinline]] void judge_each_wide(const StripWalker& w, const StripObstacles& c, std::size_t n,
                                                           Judged& j) {
  const std::size_t fours = (n + 3) / 4 * 4;
  std::size_t k = 0;
  for (; k + 8 <= fours; k += 8) judge_eight<plain>(w, c, k, j);
  if (k < fours) judge_four<plain>(w, c, k, j);
}
bool wide_supported() { return core::processor_has_avx2(); }
#else
constexpr bool wide_built = false;
template <bool plain>
void judge_each_wide(const StripWalker& w, const StripObstacles& c, std::size_t n, Judged& j) {
  judge_each<plain>(w, c, n, j);
}
bool wide_supported() { return false; }
#endif
#endif

// Whether the obstacles may be judged eight at a time (tests turn it off to hold the two equal).
std::atomic<bool> wide_allowed{true};

}  // namespace

void allow_wide_strip_steering(bool allowed) { wide_allowed.store(allowed, std::memory_order_relaxed); }

bool wide_strip_steering() {
#if defined(__SSE2__)
  return wide_built && wide_allowed.load(std::memory_order_relaxed) && wide_supported();
#else
  return false;
#endif
}

// Both ways are worked out and one picked, without a branch: the walker's tests on its
// neighbours go either way as often, which no prediction learns.
void steer_past(const StripWalker& w, Steering& st, float ahead, float side, const Vec3& vel, float o_speed,
                float radius) {
  const bool goes_along = dot(vel, w.along) >= 0.2f;
  const bool follow = goes_along & (0.8f * st.cap <= o_speed);
  const float pass_side = pick(std::fabs(side) > 0.15f, pick(side > 0, -1.0f, 1.0f), -w.dir);
  const float target = core::fclamp(w.lat + side + pass_side * (radius + 0.6f), w.lo, w.hi);
  // Passing close by with a wide step sideways halves the pace.
  const bool wide = !follow & (ahead < 1) & (std::fabs(target - w.lat) > 0.4f);
  float cap = pick(wide, core::fmin(st.cap, 0.5f * w.pace), st.cap);
  // Right behind one that goes along, the walker keeps to its speed.
  cap = pick((ahead < 1.2f) & goes_along, core::fmin(cap, o_speed), cap);
  st.cap = cap;
  st.target = pick(follow, st.target, target);
}

// What each obstacle alone decides (whether it goes along, its speed then, the target for passing
// it, whether that is a wide step close by, whether it is right ahead) is worked out four (or,
// with AVX2, eight) at a time; what depends on the obstacles before it (whether to follow at the
// cap so far, the cap, the target) follows in order. Every value is computed in the operations
// steer_past uses.
void steer_past_each(const StripWalker& w, Steering& st, StripObstacles& c, std::size_t n) {
#if defined(__SSE2__)
  for (std::size_t k = n; k % 4 != 0; ++k) {
    c.ahead[k] = c.side[k] = 0;
    c.motion[k] = {0, 0, 0, 0};
  }
  Judged judged;
  float* const goes = judged.goes;
  float* const o_speed = judged.o_speed;
  float* const target = judged.target;
  float* const wide_close = judged.wide_close;
  float* const right_ahead = judged.right_ahead;
  float* const caps_to = judged.caps_to;
  const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
  const __m128 zero = _mm_setzero_ps();
  const bool plain_room = (w.lo == w.lo) & (w.hi == w.hi) & (w.lo != 0) & (w.hi != 0);
  if (wide_strip_steering()) {
    if (plain_room) judge_each_wide<true>(w, c, n, judged);
    else judge_each_wide<false>(w, c, n, judged);
  } else if (plain_room) {
    judge_each<true>(w, c, n, judged);
  } else {
    judge_each<false>(w, c, n, judged);
  }
  __m128 cap = _mm_set_ss(st.cap), to = _mm_set_ss(st.target);
  const __m128 half_pace = _mm_set_ss(0.5f * w.pace), four_fifths = _mm_set_ss(0.8f);
  if (st.cap != st.cap) {
    for (std::size_t k = 0; k < n; ++k) {
      const __m128 o = _mm_load_ss(o_speed + k);
      const __m128 follow = _mm_and_ps(_mm_load_ss(goes + k), _mm_cmple_ss(_mm_mul_ss(four_fifths, cap), o));
      // Passing close by with a wide step sideways halves the pace.
      cap = blend(_mm_andnot_ps(follow, _mm_load_ss(wide_close + k)), fmin_lanes(cap, half_pace), cap);
      // Right behind one that goes along, the walker keeps to its speed.
      cap = blend(_mm_load_ss(right_ahead + k), fmin_lanes(cap, o), cap);
      to = blend(follow, to, _mm_load_ss(target + k));
    }
  } else {
    // A cap that is not NaN stays so, and core::fmin(cap, x) is then minss(x, cap): x where
    // x < cap, cap otherwise (NaN x and caps_to's +inf included). minss(x, cap) in turn keeps the
    // first of equal values (+0 and -0 alike), a rule that is associative: so the cap before each
    // obstacle is a running least, four at a time. Only the first wide step depends on the
    // follows before it; it brings in half the pace, after which the cap is at most that and later
    // wide steps leave it as it is. The target is that of the last obstacle not followed.
    const __m128 f08 = _mm_set1_ps(0.8f);
    // A run of four read from any obstacle reads +inf (no part in the least) and no flags past
    // the last.
    const std::size_t filled = (n + 3) / 4 * 4;
    _mm_storeu_ps(caps_to + n, inf);
    _mm_store_ps(goes + filled, zero);
    _mm_store_ps(o_speed + filled, zero);
    _mm_store_ps(wide_close + filled, zero);
    // The running least of the four values after `from`: before each, and after the last (in
    // every lane).
    const auto least_before = [&](__m128 v, __m128 from, __m128& after) {
      const auto one_on = [&](__m128 x) { return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 4)), inf); };
      v = _mm_min_ps(v, one_on(v));
      v = _mm_min_ps(v, _mm_movelh_ps(inf, v));
      v = _mm_min_ps(v, from);
      after = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
      return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), from);
    };
    const auto broadcast = [](__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 0, 0, 0)); };
    __m128 least = broadcast(cap);
    bool halved = false;
    std::size_t last_free = StripObstacles::size;  // none
    for (std::size_t k = 0; k < n;) {
      __m128 after;
      const __m128 before = least_before(_mm_loadu_ps(caps_to + k), least, after);
      const __m128 follow =
          _mm_and_ps(_mm_loadu_ps(goes + k), _mm_cmple_ps(_mm_mul_ps(f08, before), _mm_loadu_ps(o_speed + k)));
      const unsigned in_run = n - k >= 4 ? 0xFu : (1u << (n - k)) - 1;
      unsigned free = ~static_cast<unsigned>(_mm_movemask_ps(follow)) & in_run;
      const unsigned wide =
          halved ? 0u : static_cast<unsigned>(_mm_movemask_ps(_mm_andnot_ps(follow, _mm_loadu_ps(wide_close + k)))) & in_run;
      if (wide != 0) {
        // Passing close by with a wide step sideways halves the pace: the run goes on from there
        // (this one is not followed either way, and the last not followed is at least this one).
        const unsigned l = static_cast<unsigned>(std::countr_zero(wide));
        free &= (2u << l) - 1;
        if (free != 0) last_free = k + static_cast<std::size_t>(std::bit_width(free) - 1);
        alignas(16) float b[4];
        _mm_store_ps(b, before);
        least = broadcast(_mm_min_ss(half_pace, _mm_set_ss(b[l])));
        halved = true;
        k += l;
        continue;
      }
      if (free != 0) last_free = k + static_cast<std::size_t>(std::bit_width(free) - 1);
      least = after;
      k += 4;
    }
    cap = least;
    if (last_free < n) to = _mm_load_ss(target + last_free);
  }
  st.cap = _mm_cvtss_f32(cap);
  st.target = _mm_cvtss_f32(to);
#else
  for (std::size_t k = 0; k < n; ++k) {
    const Vec3 vel{c.motion[k].vx, c.motion[k].vy, c.motion[k].vz};
    const float o_speed = dot(vel, w.along) >= 0.2f ? c.motion[k].speed : 0.0f;
    steer_past(w, st, c.ahead[k], c.side[k], vel, o_speed, StripObstacles::radius);
  }
#endif
}

}  // namespace brenvik::game
