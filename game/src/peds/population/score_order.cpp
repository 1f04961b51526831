#include "brenvik/game/peds/population/score_order.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace brenvik::game {

namespace {

// An unsigned key that orders as the float does: negative floats reversed below the positive
// ones, and -0 made +0 first so that the two zeros are equal keys as they are equal floats.
std::uint32_t score_key(float score) {
  const auto u = std::bit_cast<std::uint32_t>(score + 0.0f);
  return (u & 0x80000000u) != 0 ? ~u : u | 0x80000000u;
}

}  // namespace

bool hypot_within(float dx, float dz, float bound) {
  // std::hypot is within an ulp of the exact length, and the square in double holds it to far
  // better than that: a length more than a 100000th of the bound away from it is on its side
  // whatever the rounding. A NaN length fails both tests and takes the root.
  const double x = dx, z = dz, squared = x * x + z * z;
  const double lo = bound * (1 - 1e-5), hi = bound * (1 + 1e-5);
  if (squared < lo * lo) return true;
  if (squared > hi * hi) return false;
  return std::hypot(dx, dz) <= bound;
}

void sort_by_score(std::vector<ScoredRecord>& ranked, std::vector<ScoredRecord>& scratch) {
  // Least significant byte first; each pass is stable, so equal keys keep the ascending indices
  // they came in. A byte that every key shares leaves the order as it is and is skipped.
  const std::size_t n = ranked.size();
  if (n < 128) {
    // Below 128 records the passes over the buckets cost more than a plain sort.
    std::sort(ranked.begin(), ranked.end());
    return;
  }
  scratch.resize(n);
  for (int shift = 0; shift < 32; shift += 8) {
    std::array<std::uint32_t, 256> count{};
    for (const ScoredRecord& r : ranked) ++count[(score_key(r.first) >> shift) & 0xFFu];
    if (count[(score_key(ranked[0].first) >> shift) & 0xFFu] == n) continue;
    std::uint32_t at = 0;
    for (std::uint32_t& c : count) at += std::exchange(c, at);
    for (const ScoredRecord& r : ranked) scratch[count[(score_key(r.first) >> shift) & 0xFFu]++] = r;
    ranked.swap(scratch);
  }
}

}  // namespace brenvik::game
