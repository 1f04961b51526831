#pragma once
// xorshift64*: the game rules' seeded random generator, drawn exactly as the rules expect.

#include <cstdint>

namespace brenvik::core {

struct XorShift64Star {
  static constexpr std::uint64_t multiplier = 0x2545F4914F6CDD1DULL;
  static constexpr std::uint64_t seed_spread = 0x9E3779B97F4A7C15ULL;

  std::uint64_t state = 1;

  // State = (seed, or 1 when the seed is 0) times the golden-ratio constant, with bit 0 set,
  // so that the state is never 0.
  static XorShift64Star seeded(std::uint64_t seed) {
    return XorShift64Star{((seed == 0 ? 1 : seed) * seed_spread) | 1};
  }

  // Advances the state and returns the raw state (some rules test its bits directly).
  std::uint64_t step() {
    std::uint64_t x = state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    state = x;
    return x;
  }
  // One draw: the advanced state times the multiplier (wrapping).
  std::uint64_t next() { return step() * multiplier; }
  // Uniform in [0, 1): the top 24 bits of the output times 2^-24.
  float uniform() { return static_cast<float>(next() >> 40) * (1.0f / 16777216.0f); }
  float uniform(float a, float b) { return a + uniform() * (b - a); }
  // An index below n: the high 32 bits of the output, reduced mod n when not below n.
  std::uint32_t index_below(std::uint32_t n) {
    auto i = static_cast<std::uint32_t>(next() >> 32);
    return i >= n ? i % n : i;
  }
  // The whole 64-bit output modulo n.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

}  // namespace brenvik::core
