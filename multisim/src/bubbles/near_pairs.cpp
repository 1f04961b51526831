#include "near_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "brenvik/core/num.hpp"

namespace brenvik::multisim {
namespace {

// A cell of the grid as one 64-bit key; the identity hash is enough for integer keys.
std::uint64_t cell_key(std::int32_t cx, std::int32_t cz) {
  return (std::uint64_t(std::uint32_t(cx)) << 32) | std::uint32_t(cz);
}

struct IdentityHash {
  std::size_t operator()(std::uint64_t v) const { return static_cast<std::size_t>(v ^ (v >> 29)); }
};

using Cell = std::pair<std::int32_t, std::int32_t>;

// Each player's cell of the keep distance (NaN in cell 0).
std::vector<Cell> keep_cells(const PairRule& rule, std::span<const PlayerPoint> players) {
  const float cell = core::fmax(rule.keep, 1.0f);
  std::vector<Cell> out(players.size());
  for (std::size_t i = 0; i < players.size(); ++i)
    out[i] = {core::saturate_cast<std::int32_t>(std::floor(players[i].x / cell)),
              core::saturate_cast<std::int32_t>(std::floor(players[i].z / cell))};
  return out;
}

// Whether the pair i < j joins: within the join distance, or within the keep distance when both
// were in one bubble last time.
bool pair_joins(const PairRule& rule, std::span<const PlayerPoint> players, std::size_t i, std::size_t j) {
  const float ddx = players[i].x - players[j].x;
  const float ddz = players[i].z - players[j].z;
  const float d = std::sqrt(ddx * ddx + ddz * ddz);
  if (d <= rule.join) return true;
  if (!(d <= rule.keep)) return false;
  const auto prev_i = rule.previous->find(players[i].id);
  if (prev_i == rule.previous->end()) return false;
  const auto prev_j = rule.previous->find(players[j].id);
  return prev_j != rule.previous->end() && prev_j->second == prev_i->second;
}

// Coordinates up to this size give cell indices exact to a small part of a cell.
constexpr float filed_within = 1.0e6f;
// Below this many players the walk is as cheap.
constexpr std::size_t walked_players = 16;

}  // namespace

PlayerSets::PlayerSets(std::size_t n) : parent(n) {
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;
}

std::size_t PlayerSets::find(std::size_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

void PlayerSets::join(std::size_t a, std::size_t b) {
  const std::size_t ra = find(a), rb = find(b);
  parent[std::max(ra, rb)] = std::min(ra, rb);
}

void join_pairs_walk(const PairRule& rule, std::span<const PlayerPoint> players, PlayerSets& sets) {
  const std::size_t n = players.size();
  const std::vector<Cell> cell_of = keep_cells(rule, players);
  std::unordered_map<std::uint64_t, std::vector<std::size_t>, IdentityHash> cells;
  for (std::size_t i = 0; i < n; ++i) cells[cell_key(cell_of[i].first, cell_of[i].second)].push_back(i);
  // Pairs within the nine cells around each player, each pair once from its lower index.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::int32_t dx = -1; dx <= 1; ++dx) {
      for (std::int32_t dz = -1; dz <= 1; ++dz) {
        const auto cx = std::int32_t(std::uint32_t(cell_of[i].first) + std::uint32_t(dx));
        const auto cz = std::int32_t(std::uint32_t(cell_of[i].second) + std::uint32_t(dz));
        const auto found = cells.find(cell_key(cx, cz));
        if (found == cells.end()) continue;
        for (std::size_t j : found->second)
          if (j > i && pair_joins(rule, players, i, j)) sets.join(i, j);
      }
    }
  }
}

void join_pairs(const PairRule& rule, std::span<const PlayerPoint> players, PlayerSets& sets) {
  const std::size_t n = players.size();
  const float fine = rule.join / 2;  // a cell's diagonal is 0.71 of the join distance
  const bool fileable = std::ranges::all_of(players, [](const PlayerPoint& p) {
    return std::fabs(p.x) <= filed_within && std::fabs(p.z) <= filed_within;  // false for NaN
  });
  if (n < walked_players || !(fine >= 1) || !(rule.keep < filed_within) || !fileable) {
    join_pairs_walk(rule, players, sets);
    return;
  }
  // With these bounds no cell index wraps: the walk's nine cells are the cells one apart.
  const std::vector<Cell> cell_of = keep_cells(rule, players);
  const auto walk_tests = [&](std::size_t a, std::size_t b) {
    return std::abs(std::int64_t{cell_of[a].first} - cell_of[b].first) <= 1 &&
           std::abs(std::int64_t{cell_of[a].second} - cell_of[b].second) <= 1;
  };
  const auto test = [&](std::size_t a, std::size_t b) {
    const std::size_t i = std::min(a, b), j = std::max(a, b);
    if (sets.find(i) != sets.find(j) && walk_tests(i, j) && pair_joins(rule, players, i, j)) sets.join(i, j);
  };

  // The players by fine cell, then index: each cell a run of `order`.
  struct Filed {
    std::int32_t fx = 0, fz = 0;
    std::size_t player = 0;
  };
  std::vector<Filed> order(n);
  for (std::size_t i = 0; i < n; ++i)
    order[i] = {static_cast<std::int32_t>(std::floor(players[i].x / fine)),
                static_cast<std::int32_t>(std::floor(players[i].z / fine)), i};
  std::ranges::sort(order, [](const Filed& a, const Filed& b) {
    if (a.fx != b.fx) return a.fx < b.fx;
    return a.fz != b.fz ? a.fz < b.fz : a.player < b.player;
  });
  struct Run {
    std::size_t begin = 0, end = 0;
    bool whole = true;  // every player joined to the first
  };
  std::vector<Run> runs;
  for (std::size_t k = 0; k < n; ++k) {
    if (k == 0 || order[k].fx != order[k - 1].fx || order[k].fz != order[k - 1].fz) runs.push_back({k, k, true});
    runs.back().end = k + 1;
  }

  // Within a cell: each player with the first (the lowest index).
  for (Run& run : runs) {
    const std::size_t first = order[run.begin].player;
    for (std::size_t k = run.begin + 1; k < run.end; ++k) {
      test(first, order[k].player);
      run.whole = run.whole && sets.find(first) == sets.find(order[k].player);
    }
  }

  // Between cells near enough that a pair may join (a spare cell covers the rounding of the
  // indices): the pairs of players not yet in one set.
  const auto reach = static_cast<std::int64_t>(std::ceil(core::fmax(rule.join, rule.keep) / fine)) + 1;
  for (std::size_t a = 0; a < runs.size(); ++a) {
    const Filed& fa = order[runs[a].begin];
    for (std::size_t b = a; b < runs.size(); ++b) {
      const Filed& fb = order[runs[b].begin];
      if (std::int64_t{fb.fx} - fa.fx > reach) break;
      if (std::abs(std::int64_t{fb.fz} - fa.fz) > reach) continue;
      if (a != b && runs[a].whole && runs[b].whole && sets.find(fa.player) == sets.find(fb.player)) continue;
      if (a == b && runs[a].whole) continue;
      for (std::size_t k = runs[a].begin; k < runs[a].end; ++k)
        for (std::size_t m = a == b ? k + 1 : runs[b].begin; m < runs[b].end; ++m) test(order[k].player, order[m].player);
    }
  }
}

}  // namespace brenvik::multisim
