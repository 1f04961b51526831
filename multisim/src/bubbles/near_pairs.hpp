#pragma once
// The pairs of players that join in one group: within the join distance, or within the keep
// distance when both were in one bubble last time, tested among the players in the nine cells
// (of the keep distance) around each. The walk tests every such pair; the fine form first joins
// the players of one cell of half the join distance (near enough that such pairs join), then
// tests only pairs of players not yet in one set. The sets are the same: a pair whose players
// are already connected changes no set, and every join is a pair the walk joins.

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "brenvik/multisim/bubbles/grouping.hpp"

namespace brenvik::multisim {

// Union-find whose roots are the smallest index of their set.
struct PlayerSets {
  std::vector<std::size_t> parent;

  explicit PlayerSets(std::size_t n);
  std::size_t find(std::size_t x);
  void join(std::size_t a, std::size_t b);
};

struct PairRule {
  float join = 0, keep = 0;  // metres
  const std::unordered_map<std::uint32_t, std::uint32_t>* previous = nullptr;  // player -> last bubble
};

void join_pairs_walk(const PairRule& rule, std::span<const PlayerPoint> players, PlayerSets& sets);
void join_pairs(const PairRule& rule, std::span<const PlayerPoint> players, PlayerSets& sets);

}  // namespace brenvik::multisim
