#pragma once
// Number semantics for values that come from files and the network: comparisons that pass
// over NaN, float-to-integer conversion that saturates, a total order, wrapping arithmetic.

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace brenvik::core {

// min and max that return the other operand when one is NaN (as fminf/fmaxf).
template <std::floating_point F>
constexpr F fmin(F a, F b) {
  if (a != a) return b;
  if (b != b) return a;
  return b < a ? b : a;
}
template <std::floating_point F>
constexpr F fmax(F a, F b) {
  if (a != a) return b;
  if (b != b) return a;
  return a < b ? b : a;
}
// Clamps into [lo, hi]; NaN gives lo.
template <std::floating_point F>
constexpr F fclamp(F x, F lo, F hi) {
  return fmin(fmax(x, lo), hi);
}

// Float to integer, truncating toward zero; out-of-range values saturate and NaN gives 0.
template <std::integral I, std::floating_point F>
constexpr I saturate_cast(F x) {
  if (x != x) return 0;
  // Compare in long double: the integer bounds are exact there for every I up to 64 bits.
  const long double v = x;
  if (v <= static_cast<long double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (v >= static_cast<long double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

// Rounds halves away from zero, then saturates as saturate_cast does.
template <std::integral I, std::floating_point F>
constexpr I round_saturate(F x) {
  return saturate_cast<I>(std::round(x));
}

// The IEEE 754 total order: -NaN < -inf < ... < -0 < +0 < ... < inf < +NaN.
inline std::int32_t total_order_key(float x) {
  auto bits = std::bit_cast<std::int32_t>(x);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
inline std::int64_t total_order_key(double x) {
  auto bits = std::bit_cast<std::int64_t>(x);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
template <std::floating_point F>
bool total_less(F a, F b) {
  return total_order_key(a) < total_order_key(b);
}
// A comparator for std::sort and friends.
struct TotalLess {
  template <std::floating_point F>
  bool operator()(F a, F b) const {
    return total_less(a, b);
  }
};

// Wrapping arithmetic that also holds for 8- and 16-bit types (which C++ promotes to int).
template <std::unsigned_integral U>
constexpr U wrapping_add(U a, U b) {
  return static_cast<U>(a + b);
}
template <std::unsigned_integral U>
constexpr U wrapping_sub(U a, U b) {
  return static_cast<U>(a - b);
}
template <std::unsigned_integral U>
constexpr U wrapping_mul(U a, U b) {
  using Wide = std::conditional_t<(sizeof(U) < sizeof(unsigned)), unsigned, U>;
  return static_cast<U>(static_cast<Wide>(a) * static_cast<Wide>(b));
}

}  // namespace brenvik::core
