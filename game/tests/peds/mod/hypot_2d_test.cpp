#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "brenvik/game/peds/mod/activity_rules.hpp"

namespace brenvik::game {
namespace {

using peds_math::hypot_2d;

// Bit for bit, so that a NaN equals a NaN and -0 differs from 0.
void expect_same(float x, float z) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(hypot_2d(x, z)), std::bit_cast<std::uint32_t>(std::hypot(x, z)))
      << x << ", " << z;
}

TEST(Hypot2d, EqualsTheLibraryOnATableOfCases) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float big = std::numeric_limits<float>::max();
  constexpr float tiny = std::numeric_limits<float>::denorm_min();
  constexpr float least = std::numeric_limits<float>::min();
  const float cases[][2] = {
      {0, 0},     {-0.0f, 0},  {3, 4},        {-3, 4},      {1, 1},        {1.3f, 0.1f},   {0.66f, 0},
      {big, big}, {big, 1},    {-big, -big},  {tiny, tiny}, {tiny, 0},     {least, least}, {1e-20f, 1e-20f},
      {1e20f, 1e20f}, {1e30f, 1e-30f}, {inf, 0}, {0, -inf}, {inf, nan}, {nan, inf}, {nan, 0}, {0, nan},
      {nan, nan}, {1.0000001f, 0.99999994f}, {2.5e-4f, 7e-5f}};
  for (const auto& c : cases) {
    expect_same(c[0], c[1]);
    expect_same(c[1], c[0]);
  }
}

// Speeds and offsets of walkers, and any bit pattern at all.
TEST(Hypot2d, EqualsTheLibraryOnASeededRun) {
  std::mt19937 rng(2049);
  std::uniform_real_distribution<float> small(-8.0f, 8.0f);
  for (int i = 0; i < 400000; ++i) expect_same(small(rng), small(rng));
  for (int i = 0; i < 400000; ++i) expect_same(std::bit_cast<float>(static_cast<std::uint32_t>(rng())),
                                               std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
  // Sums whose double result lies near a float rounding boundary: a leg against a much shorter one.
  std::uniform_real_distribution<float> unit(0.5f, 1.0f), short_leg(0.0f, 1e-3f);
  for (int i = 0; i < 400000; ++i) expect_same(unit(rng), short_leg(rng));
}

}  // namespace
}  // namespace brenvik::game
