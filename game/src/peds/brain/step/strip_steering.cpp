#include "brenvik/game/peds/brain/step/strip_steering.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "brenvik/core/num.hpp"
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
#endif

}  // namespace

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
// it, whether that is a wide step close by, whether it is right ahead) is worked out four at a
// time; what depends on the obstacles before it (whether to follow at the cap so far, the cap, the
// target) follows in order. Every value is computed in the operations steer_past uses.
void steer_past_each(const StripWalker& w, Steering& st, StripObstacles& c, std::size_t n) {
#if defined(__SSE2__)
  for (std::size_t k = n; k % 4 != 0; ++k) {
    c.ahead[k] = c.side[k] = 0;
    c.motion[k] = {0, 0, 0, 0};
  }
  // Four past the obstacles: the chain reads runs of four from any of them. caps_to: the speed
  // each obstacle right ahead caps to, +inf for the others and for a NaN one (which takes no part
  // in core::fmin).
  alignas(16) float goes[StripObstacles::size + 4], o_speed[StripObstacles::size + 4], target[StripObstacles::size],
      wide_close[StripObstacles::size + 4], right_ahead[StripObstacles::size], caps_to[StripObstacles::size + 4];
  const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
  const __m128 ax = _mm_set1_ps(w.along.x), ay = _mm_set1_ps(w.along.y), az = _mm_set1_ps(w.along.z);
  const __m128 lat = _mm_set1_ps(w.lat), lo = _mm_set1_ps(w.lo), hi = _mm_set1_ps(w.hi);
  const __m128 sign = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps();
  const __m128 reach_aside = _mm_set1_ps(StripObstacles::radius + 0.6f);
  // Room on either side that is a number other than zero (the common case) clamps with plain min
  // and max: they differ from core::fmin and core::fmax only on a NaN bound and on a tie, which
  // then has the bound's bits.
  const bool plain_room = (w.lo == w.lo) & (w.hi == w.hi) & (w.lo != 0) & (w.hi != 0);
  const auto prepare = [&]<bool plain>(std::bool_constant<plain>) {
    for (std::size_t k = 0; k < n; k += 4) {
      const __m128 ahead = _mm_load_ps(c.ahead + k), side = _mm_load_ps(c.side + k);
      __m128 vx = _mm_load_ps(&c.motion[k].vx), vy = _mm_load_ps(&c.motion[k + 1].vx);
      __m128 vz = _mm_load_ps(&c.motion[k + 2].vx), speed = _mm_load_ps(&c.motion[k + 3].vx);
      _MM_TRANSPOSE4_PS(vx, vy, vz, speed);
      const __m128 along = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, ax), _mm_mul_ps(vy, ay)), _mm_mul_ps(vz, az));
      const __m128 g = _mm_cmpge_ps(along, _mm_set1_ps(0.2f));
      _mm_store_ps(goes + k, g);
      _mm_store_ps(o_speed + k, _mm_and_ps(g, speed));
      const __m128 pass_side = blend(_mm_cmpgt_ps(_mm_andnot_ps(sign, side), _mm_set1_ps(0.15f)),
                                      blend(_mm_cmpgt_ps(side, zero), _mm_set1_ps(-1.0f), _mm_set1_ps(1.0f)),
                                      _mm_set1_ps(-w.dir));
      const __m128 x = _mm_add_ps(_mm_add_ps(lat, side), _mm_mul_ps(pass_side, reach_aside));
      const __m128 t = plain ? _mm_min_ps(_mm_max_ps(x, lo), hi) : fmin_lanes(fmax_lanes(x, lo), hi);
      _mm_store_ps(target + k, t);
      _mm_store_ps(wide_close + k, _mm_and_ps(_mm_cmplt_ps(ahead, _mm_set1_ps(1.0f)),
                                             _mm_cmpgt_ps(_mm_andnot_ps(sign, _mm_sub_ps(t, lat)), _mm_set1_ps(0.4f))));
      const __m128 ra = _mm_and_ps(_mm_cmplt_ps(ahead, _mm_set1_ps(1.2f)), g);
      _mm_store_ps(right_ahead + k, ra);
      _mm_store_ps(caps_to + k, _mm_min_ps(blend(ra, _mm_load_ps(o_speed + k), inf), inf));
    }
  };
  if (plain_room) prepare(std::true_type{});
  else prepare(std::false_type{});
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
