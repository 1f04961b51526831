#include "brenvik/game/nav/grid_search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "brenvik/core/num.hpp"

namespace brenvik::game {
namespace {

constexpr float diagonal_cost = 1.4142135f;
constexpr float octile_extra = 0.41421354f;
// A search that may stop when its ends are apart asks after 256 expansions, then after 4 times as
// many each time, with a flood of at most 4 cells per expansion made so far: the floods cost a
// fixed share of the search that asks, a short search asks nothing, and a small enclosed end is
// found at the first question.
constexpr std::uint32_t first_apart_test = 256;
constexpr std::uint32_t apart_test_growth = 4;
constexpr std::size_t flood_cells_per_expansion = 4;
constexpr std::uint32_t no_parent = std::numeric_limits<std::uint32_t>::max();

float octile(std::int32_t i, std::int32_t j, GridCell goal) {
  const float di = static_cast<float>(std::abs(i - goal.i)), dj = static_cast<float>(std::abs(j - goal.j));
  return core::fmax(di, dj) + octile_extra * core::fmin(di, dj);
}

// The grid's free cells with a blocked border one cell wide, so that a neighbour needs no
// bounds test: cell (i, j) is at (j + 1) · width + i + 1.
struct PaddedGrid {
  std::int64_t width = 0;
  std::vector<std::uint8_t> free;  // 1 free, 0 blocked or outside

  explicit PaddedGrid(const PathGrid& grid) : width(grid.nx + 2) {
    free.assign(static_cast<std::size_t>(width * (grid.nz + 2)), 0);
    const auto nx = static_cast<std::size_t>(grid.nx);
    for (std::int64_t j = 0; j < grid.nz; ++j) {
      const std::uint8_t* row = grid.cells.data() + static_cast<std::size_t>(j) * nx;
      std::uint8_t* out = free.data() + static_cast<std::size_t>(at(0, j));
      std::size_t i = 0;
      for (; i + 8 <= nx; i += 8) {  // eight cells at a time: a byte's top bit says it is not zero
        constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7full, ones = 0x0101010101010101ull;
        std::uint64_t w;
        std::memcpy(&w, row + i, 8);
        const std::uint64_t nonzero = ((w & low7) + low7) | w;
        const std::uint64_t is_free = (~nonzero >> 7) & ones;
        std::memcpy(out + i, &is_free, 8);
      }
      for (; i < nx; ++i) out[i] = row[i] == 0 ? 1 : 0;
    }
  }
  std::int64_t at(std::int64_t i, std::int64_t j) const { return (j + 1) * width + i + 1; }
};

struct Move {
  std::int32_t i, j;
};
constexpr Move moves[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

// An open entry's order as one number: f's total-order key above the complement of g's, so that
// the smaller number is the entry taken first (smaller f, then larger g), exactly as comparing
// the two floats in their total order would.
std::uint32_t order_bits(float x) { return static_cast<std::uint32_t>(core::total_order_key(x)) ^ 0x80000000u; }
std::uint64_t entry_key(float f, float g) {
  return static_cast<std::uint64_t>(order_bits(f)) << 32 | static_cast<std::uint64_t>(~order_bits(g));
}
float key_g(std::uint64_t key) {
  const auto k = static_cast<std::int32_t>(~static_cast<std::uint32_t>(key) ^ 0x80000000u);
  return std::bit_cast<float>(k < 0 ? k ^ 0x7fffffff : k);
}

// The open list stays a binary heap with the moves of std::push_heap and std::pop_heap (the hole
// taken down to a leaf along the child that leaves first, the right one on a tie, then the last
// entry sifted up), so entries of equal f and g leave in the order a std::priority_queue would
// give them; which of them goes first decides parents and so the path. What is cheaper: one
// integer comparison instead of three float orders, and the choice of child made without a
// branch (it is a coin toss for the predictor at every level).
struct OpenEntry {
  std::uint64_t key;
  std::uint32_t cell;  // padded index
  std::uint16_t i, j;
};

// The entries sit one slot past a 64-byte line start, so that the two children of a node share
// half a line and its four grandchildren one whole line: a step down the heap touches one line,
// and the line of the step after it is fetched while this step's children are compared.
class OpenList {
 public:
  OpenList() { grow(256); }
  bool empty() const { return size_ == 0; }
  const OpenEntry& top() const { return c_[0]; }

  void push(const OpenEntry& e) {
    if (size_ == capacity_) grow(2 * capacity_);
    sift_up(size_++, e);
  }

  // The hole goes down along the child that leaves first, as in std::pop_heap; the keys of the
  // four grandchildren are loaded before the children are compared, so the next step's keys are
  // a choice among values already on their way instead of a load after the comparison.
  void pop() {
    const std::size_t len = --size_;
    if (len == 0) return;
    OpenEntry* c = c_;
    const OpenEntry last = c[len];
    const std::size_t inner = (len - 1) / 2;  // nodes below it have both children
    std::size_t hole = 0;
    if (inner > 0) {
      std::uint64_t left = c[1].key, right = c[2].key;
      for (;;) {
        const std::size_t first = 2 * hole + 1;
        const OpenEntry* grand = c + 2 * first + 1;  // within the storage: see grow
        const std::uint64_t g0 = grand[0].key, g1 = grand[1].key, g2 = grand[2].key, g3 = grand[3].key;
        // Chosen by masks rather than branches: which child leaves first is a coin toss.
        const std::uint64_t take_left = right > left ? 1 : 0, mask = 0 - take_left;
        const std::size_t child = first + 1 - take_left;
        c[hole] = c[child];
        hole = child;
        if (hole >= inner) break;
        left = g2 ^ ((g0 ^ g2) & mask);
        right = g3 ^ ((g1 ^ g3) & mask);
      }
    }
    if ((len & 1) == 0 && hole == (len - 2) / 2) {
      c[hole] = c[2 * hole + 1];
      hole = 2 * hole + 1;
    }
    sift_up(hole, last);
  }

 private:
  void sift_up(std::size_t hole, const OpenEntry& e) {
    OpenEntry* c = c_;
    std::size_t parent = (hole - 1) / 2;
    while (hole > 0 && c[parent].key > e.key) {
      c[hole] = c[parent];
      hole = parent;
      parent = (hole - 1) / 2;
    }
    c[hole] = e;
  }

  void grow(std::size_t capacity) {
    // Twice the entries and a line more: a step down from a node below size / 2 reads the keys of
    // its grandchildren (at most index 2 · size), used only when they are entries.
    std::vector<OpenEntry> storage(2 * capacity + 8);
    const auto misalignment = reinterpret_cast<std::uintptr_t>(storage.data()) / sizeof(OpenEntry) % 4;
    OpenEntry* c = storage.data() + (5 - misalignment) % 4;  // one slot past a line start
    std::copy(c_, c_ + size_, c);
    storage_ = std::move(storage);
    c_ = c;
    capacity_ = capacity;
  }

  std::vector<OpenEntry> storage_;
  OpenEntry* c_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

enum class Connectivity { connected, apart, unknown };

// A flood from each end in turn, one cell at a time: the ends are apart when either flood runs
// out first, and connected when one flood meets the other's cells; unknown when `max_cells`
// cells were taken first. The work is at most twice the smaller of the two parts.
Connectivity flood(const PaddedGrid& padded, std::uint32_t start_at, std::uint32_t goal_at, std::size_t max_cells) {
  if (start_at == goal_at) return Connectivity::connected;
  const std::uint8_t* free = padded.free.data();
  if (!free[start_at] || !free[goal_at]) return Connectivity::apart;
  std::int64_t offsets[8];
  for (int m = 0; m < 8; ++m) offsets[m] = moves[m].j * padded.width + moves[m].i;
  std::vector<std::uint8_t> side(padded.free.size(), 0);
  std::vector<std::uint32_t> queue[2] = {{start_at}, {goal_at}};
  side[start_at] = 1;
  side[goal_at] = 2;
  std::size_t head[2] = {0, 0};
  for (std::size_t taken = 0;; taken += 2) {
    if (taken >= max_cells) return Connectivity::unknown;
    for (int k = 0; k < 2; ++k) {
      if (head[k] == queue[k].size()) return Connectivity::apart;
      const std::uint32_t c = queue[k][head[k]++];
      const auto mine = static_cast<std::uint8_t>(k + 1);
      for (int m = 0; m < 8; ++m) {
        const std::uint32_t n = c + static_cast<std::uint32_t>(offsets[m]);
        if (!free[n] || side[n] == mine) continue;
        if (m >= 4 && (!free[c + static_cast<std::uint32_t>(moves[m].i)] ||
                       !free[c + static_cast<std::uint32_t>(moves[m].j * padded.width)]))
          continue;
        if (side[n] != 0) return Connectivity::connected;
        side[n] = mine;
        queue[k].push_back(n);
      }
    }
  }
}

}  // namespace

GridSearchResult grid_search(const PathGrid& grid, GridCell start, GridCell goal, bool may_stop_apart,
                             LocalPathStats& stats) {
  const PaddedGrid padded(grid);
  const std::size_t count = padded.free.size();
  const std::uint8_t* free = padded.free.data();
  // Per cell its best cost g and its parent side by side: a neighbour's test and update touch one
  // place. Both are kept complemented so that all zero bytes mean "not reached" (g infinite, no
  // parent) and the table is cleared by a memset: g is never negative nor NaN, so its bits order
  // as unsigned numbers, the complement in reverse, and no g has all bits set.
  struct Reached {
    std::uint32_t g_code;     // ~bits(g)
    std::uint32_t parent_code;  // ~parent
  };
  const auto g_code = [](float g) { return ~std::bit_cast<std::uint32_t>(g); };
  std::vector<Reached> reached(count);
  const std::int64_t width = padded.width;

  OpenList open;
  const auto start_at = static_cast<std::uint32_t>(padded.at(start.i, start.j));
  const auto goal_at = static_cast<std::uint32_t>(padded.at(goal.i, goal.j));
  reached[start_at].g_code = g_code(0.0f);
  open.push({entry_key(octile(start.i, start.j, goal), 0), start_at, static_cast<std::uint16_t>(start.i),
             static_cast<std::uint16_t>(start.j)});
  std::uint32_t best = start_at;
  float best_h = octile(start.i, start.j, goal);
  std::uint32_t expansions = 0;
  std::uint32_t next_apart_test = first_apart_test;
  while (!open.empty()) {
    const OpenEntry e = open.top();
    open.pop();
    const float eg = key_g(e.key);
    if (g_code(eg) < reached[e.cell].g_code) continue;  // eg > g
    const float h = octile(e.i, e.j, goal);
    if (h < best_h) best = e.cell, best_h = h;
    if (e.cell == goal_at || expansions == local_path_max_expansions) break;
    if (may_stop_apart && expansions == next_apart_test) {
      if (flood(padded, start_at, goal_at, flood_cells_per_expansion * expansions) == Connectivity::apart) {
        stats.expansions += expansions;
        ++stats.disconnected;
        return {{}, false, true};
      }
      next_apart_test *= apart_test_growth;
    }
    ++expansions;
    // The eight moves written out in their order, each with its offsets as constants.
    const auto visit = [&]<int m>() {
      constexpr Move move = moves[m];
      constexpr bool diagonal = m >= 4;
      const std::uint32_t n = e.cell + static_cast<std::uint32_t>(move.j * width + move.i);
      if (!free[n]) return;
      if (diagonal && (!free[e.cell + static_cast<std::uint32_t>(move.i)] ||
                       !free[e.cell + static_cast<std::uint32_t>(move.j * width)]))
        return;
      const float cost = eg + (diagonal ? diagonal_cost : 1.0f);
      if (!(g_code(cost) > reached[n].g_code)) return;  // cost < g
      reached[n] = {g_code(cost), ~e.cell};
      const std::int32_t ni = e.i + move.i, nj = e.j + move.j;
      open.push({entry_key(cost + octile(ni, nj, goal), cost), n, static_cast<std::uint16_t>(ni),
                 static_cast<std::uint16_t>(nj)});
    };
    [&]<int... m>(std::integer_sequence<int, m...>) {
      (visit.template operator()<m>(), ...);
    }(std::make_integer_sequence<int, 8>{});
  }
  stats.expansions += expansions;
  GridSearchResult result;
  for (std::uint32_t at = best;; at = ~reached[at].parent_code) {
    result.cells.push_back(
        {static_cast<std::int32_t>(at % padded.width) - 1, static_cast<std::int32_t>(at / padded.width) - 1});
    if (~reached[at].parent_code == no_parent) break;
  }
  std::reverse(result.cells.begin(), result.cells.end());
  result.reached = result.cells.back() == goal;
  return result;
}

bool grid_connected(const PathGrid& grid, GridCell start, GridCell goal) {
  if (start == goal) return true;
  if (!grid.free(goal.i, goal.j) || !grid.free(start.i, start.j)) return false;
  const PaddedGrid padded(grid);
  return flood(padded, static_cast<std::uint32_t>(padded.at(start.i, start.j)),
               static_cast<std::uint32_t>(padded.at(goal.i, goal.j)), padded.free.size()) == Connectivity::connected;
}

}  // namespace brenvik::game
