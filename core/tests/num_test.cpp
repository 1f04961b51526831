/*
 * Checks the numeric helpers at the inputs where plain C++ operators give surprising or undefined
 * results: NaN, infinities, signed zeros, values out of range and small integer types. It also
 * fixes the exact output of the random generator by working out the expected draws from its state
 * and constants, so a change to the step, the seeding or the bits used shows up as a failure.
 */
#include "brenvik/core/num.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/core/rng.hpp"

namespace brenvik::core {
namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

TEST(Num, MinMaxClampPassOverNaN) {
  EXPECT_EQ(fmin(nan_f, 2.0f), 2.0f);
  EXPECT_EQ(fmin(2.0f, nan_f), 2.0f);
  EXPECT_EQ(fmax(nan_f, -1.0f), -1.0f);
  EXPECT_EQ(fmax(3.0f, nan_f), 3.0f);
  EXPECT_EQ(fmin(1.0f, 2.0f), 1.0f);
  EXPECT_EQ(fmax(1.0, 2.0), 2.0);
  // A NaN becomes the lower bound instead of passing through.
  EXPECT_EQ(fclamp(nan_f, 0.0f, 1.0f), 0.0f);
  EXPECT_EQ(fclamp(5.0f, 0.0f, 1.0f), 1.0f);
  EXPECT_EQ(fclamp(-5.0f, 0.0f, 1.0f), 0.0f);
  EXPECT_EQ(fclamp(0.25f, 0.0f, 1.0f), 0.25f);
}

// Converting an out-of-range float or a NaN with a plain cast is undefined. Here NaN gives 0,
// values out of range stop at the nearest limit, and fractions are cut towards zero: 255.9 gives
// 255.
TEST(Num, SaturatingConversion) {
  EXPECT_EQ(saturate_cast<std::int32_t>(nan_f), 0);
  EXPECT_EQ(saturate_cast<std::int32_t>(inf_f), INT32_MAX);
  EXPECT_EQ(saturate_cast<std::int32_t>(-inf_f), INT32_MIN);
  EXPECT_EQ(saturate_cast<std::int32_t>(3e9f), INT32_MAX);
  EXPECT_EQ(saturate_cast<std::int32_t>(-2.9f), -2);
  EXPECT_EQ(saturate_cast<std::uint8_t>(-1.0f), 0);
  EXPECT_EQ(saturate_cast<std::uint8_t>(255.9f), 255);
  EXPECT_EQ(saturate_cast<std::uint8_t>(300.0f), 255);
  EXPECT_EQ(saturate_cast<std::uint64_t>(1e30), UINT64_MAX);
  EXPECT_EQ(saturate_cast<std::int64_t>(-1e30), INT64_MIN);
  EXPECT_EQ(saturate_cast<std::uint16_t>(65535.0), 65535);
}

TEST(Num, RoundsHalvesAwayFromZeroAndSaturates) {
  struct Case { double in; std::int32_t out; } cases[] = {
      {0.5, 1}, {-0.5, -1}, {1.5, 2}, {2.5, 3}, {-2.5, -3}, {2.4999, 2}, {1e12, INT32_MAX}, {-1e12, INT32_MIN},
  };
  for (auto c : cases) EXPECT_EQ(round_saturate<std::int32_t>(c.in), c.out) << c.in;
  EXPECT_EQ(round_saturate<std::int16_t>(nan_f), 0);
  // Rounding up to 255 still fits; halves go up here, not to the even 254.
  EXPECT_EQ(round_saturate<std::uint8_t>(254.5f), 255);
}

// The ordinary < is not a valid sort order once NaN is present, so the sort needs TotalLess. NaNs
// go to the ends by their sign.
TEST(Num, TotalOrderSortsSignedZerosInfinitiesAndNaN) {
  std::vector<float> values = {1.0f, -nan_f, inf_f, 0.0f, -0.0f, -inf_f, nan_f, -1.0f};
  std::sort(values.begin(), values.end(), TotalLess{});
  // NaN equals nothing and the two zeros compare equal, so these places are checked by class and
  // sign bit.
  EXPECT_TRUE(std::isnan(values[0]) && std::signbit(values[0]));
  EXPECT_EQ(values[1], -inf_f);
  EXPECT_EQ(values[2], -1.0f);
  EXPECT_TRUE(values[3] == 0.0f && std::signbit(values[3]));
  EXPECT_TRUE(values[4] == 0.0f && !std::signbit(values[4]));
  EXPECT_EQ(values[5], 1.0f);
  EXPECT_EQ(values[6], inf_f);
  EXPECT_TRUE(std::isnan(values[7]) && !std::signbit(values[7]));
  EXPECT_TRUE(total_less(-0.0, 0.0));
  EXPECT_FALSE(total_less(0.0, -0.0));
}

TEST(Num, WrappingArithmeticOnSmallTypes) {
  EXPECT_EQ(wrapping_add<std::uint8_t>(250, 10), 4);
  EXPECT_EQ(wrapping_sub<std::uint16_t>(1, 2), 65535);
  // Both operands would be promoted to int, where 65535 * 65535 = 4294836225 overflows. The
  // wrapped result is that product modulo 65536, which is 1.
  EXPECT_EQ(wrapping_mul<std::uint16_t>(65535, 65535), 1);
  EXPECT_EQ(wrapping_mul<std::uint64_t>(0x8000000000000000ULL, 2), 0u);
}

TEST(Rng, DrawsFollowTheXorShiftStep) {
  XorShift64Star rng{1};
  // x = 1: x ^= x >> 12 (1); x ^= x << 25 (0x2000001); x ^= x >> 27 (0x2000001).
  EXPECT_EQ(rng.next(), 0x2000001ULL * XorShift64Star::multiplier);
  EXPECT_EQ(rng.state, 0x2000001ULL);

  // Seed 0 behaves as seed 1. Setting the lowest bit keeps the state from being zero, which a
  // xorshift step could never leave.
  XorShift64Star a = XorShift64Star::seeded(0), b = XorShift64Star::seeded(1);
  EXPECT_EQ(a.state, b.state);
  EXPECT_EQ(a.state, XorShift64Star::seed_spread | 1);
  EXPECT_EQ(XorShift64Star::seeded(2).state, (2 * XorShift64Star::seed_spread) | 1);

  // Every generator below starts from the same state, so `o` is the raw draw behind each result.
  XorShift64Star c{12345}, d{12345};
  const std::uint64_t o = d.next();
  // The top 24 bits fit a float exactly, so scaling by 2^-24 needs no rounding and the largest
  // result stays below 1.
  EXPECT_EQ(c.uniform(), static_cast<float>(o >> 40) * 0x1p-24f);
  XorShift64Star e{12345};
  // index_below reduces the upper 32 bits of the draw, while below reduces all 64, so the two can
  // differ for the same state.
  const auto hi = static_cast<std::uint32_t>(o >> 32);
  EXPECT_EQ(e.index_below(7), hi >= 7 ? hi % 7 : hi);
  XorShift64Star f{12345};
  EXPECT_EQ(f.below(10), o % 10);
}

TEST(Rng, UniformStaysInUnitInterval) {
  auto rng = XorShift64Star::seeded(42);
  for (int i = 0; i < 10000; ++i) {
    const float u = rng.uniform();
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
  }
}

}  // namespace
}  // namespace brenvik::core
