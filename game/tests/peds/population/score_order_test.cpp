// The realisation's reach test and ranking against their plain forms: std::hypot against the
// bound, and std::sort of the (score, index) pairs.

#include "brenvik/game/peds/population/score_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace brenvik::game {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

TEST(ScoreOrder, TheReachTestSaysWhatTheRootSays) {
  struct Case {
    float dx, dz, bound;
  };
  const float nan = std::nanf("");
  const float edge = 400.0f / std::sqrt(2.0f);
  const Case cases[] = {
      {0, 0, 400},          {400, 0, 400},       {0, -400, 400},       {std::nextafter(400.0f, inf), 0, 400},
      {edge, edge, 400},    {edge, -edge, 400},  {std::nextafter(edge, inf), edge, 400},
      {std::nextafter(edge, 0.0f), edge, 400},   {240, 320, 400},      {240.001f, 320, 400},
      {239.999f, 320, 400}, {399.99f, 3, 400},   {-300, 264.575f, 400}, {-300, 264.576f, 400},
      {1e-30f, 1e-30f, 1e-30f}, {3e38f, 3e38f, 400}, {inf, 0, 400},     {0, -inf, 400},
      {nan, 0, 400},        {inf, nan, 400},     {1, 1, 1.4142135f},    {1, 1, 1.4142137f},
      {0.3f, 0.4f, 0.5f},   {0.3f, 0.4f, std::nextafter(0.5f, 0.0f)},   {-2000, 3000, 3605.551f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dx << " " << c.dz << " " << c.bound);
    EXPECT_EQ(hypot_within(c.dx, c.dz, c.bound), std::hypot(c.dx, c.dz) <= c.bound);
  }
  // Seeded: differences spread around the bound, most of them within a few ulps of it.
  std::mt19937 rng(400);
  std::uniform_real_distribution<float> angle(0, 6.2831855f), wobble(-3e-5f, 3e-5f), bound(0.5f, 500.0f);
  int inside = 0;
  for (int i = 0; i < 200000; ++i) {
    const float b = bound(rng), a = angle(rng), r = b * (1 + wobble(rng));
    const float dx = r * std::cos(a), dz = r * std::sin(a);
    const bool plain = std::hypot(dx, dz) <= b;
    inside += plain;
    ASSERT_EQ(hypot_within(dx, dz, b), plain) << dx << " " << dz << " " << b;
  }
  EXPECT_GT(inside, 50000);
  EXPECT_LT(inside, 150000);
}

std::vector<ScoredRecord> sorted_plainly(std::vector<ScoredRecord> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(ScoreOrder, TheRadixSortOrdersAsStdSortDoes) {
  const std::vector<std::vector<float>> tables = {
      {},
      {5},
      {2, 1},
      {1, 1, 1},
      {0.0f, -0.0f, 0.0f, -0.0f, 1e-45f, -1e-45f},
      {-1, 3, -2.5f, inf, -inf, 0, 9999.99f, 1e-38f, 3e38f, -3e38f},
      {256, 1, 65536, 16777216, 2, 257, 1.5f, 1.25f, 1.5f, 256},
      {3, 3, 2, 2, 1, 1, 3, 2, 1, 0},
  };
  // (These go to the plain sort; the seeded runs below pass its sizes.)
  std::vector<ScoredRecord> scratch;
  for (const auto& scores : tables) {
    std::vector<ScoredRecord> ranked;
    for (std::uint32_t i = 0; i < scores.size(); ++i) ranked.emplace_back(scores[i], i * 3 + 1);
    const auto plain = sorted_plainly(ranked);
    sort_by_score(ranked, scratch);
    ASSERT_EQ(ranked.size(), plain.size());
    for (std::size_t k = 0; k < ranked.size(); ++k) {
      EXPECT_EQ(ranked[k].second, plain[k].second) << k;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(ranked[k].first), std::bit_cast<std::uint32_t>(plain[k].first)) << k;
    }
  }
  // Seeded: realisation-like scores (squares of distances, some scaled, many equal) in runs of
  // many sizes, the scratch reused from run to run.
  std::mt19937 rng(56);
  std::uniform_real_distribution<float> spread(-100, 100);
  for (const std::size_t n : {2u, 7u, 64u, 300u, 1000u, 5000u}) {
    std::vector<ScoredRecord> ranked;
    for (std::uint32_t i = 0; i < n; ++i) {
      const float dx = std::round(spread(rng) * 4) / 4, dz = std::round(spread(rng) * 4) / 4;
      float q = dx * dx + dz * dz;
      if (i % 5 == 0) q *= 0.0625f;
      if (i % 11 == 0) q = 0;
      ranked.emplace_back(q, i);
    }
    const auto plain = sorted_plainly(ranked);
    sort_by_score(ranked, scratch);
    EXPECT_EQ(ranked, plain) << n;
  }
  // Seeded, past the plain sort's sizes: both signs, both zeros and infinities among equal runs.
  const float odd[] = {0.0f, -0.0f, -1, 1, inf, -inf, 1e-45f, -1e-45f, 3e38f, -3e38f};
  std::uniform_int_distribution<int> pick(0, 19);
  for (const std::size_t n : {128u, 129u, 600u}) {
    std::vector<ScoredRecord> ranked;
    for (std::uint32_t i = 0; i < n; ++i) {
      const int k = pick(rng);
      ranked.emplace_back(k < 10 ? odd[k] : spread(rng), i);
    }
    const auto plain = sorted_plainly(ranked);
    sort_by_score(ranked, scratch);
    ASSERT_EQ(ranked.size(), plain.size());
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ(ranked[k].second, plain[k].second) << n << " " << k;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(ranked[k].first), std::bit_cast<std::uint32_t>(plain[k].first)) << k;
    }
  }
}

}  // namespace
}  // namespace brenvik::game
