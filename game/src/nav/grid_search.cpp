#include "brenvik/game/nav/grid_search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include <emmintrin.h>

namespace brenvik::game {
namespace {

constexpr float diagonal_cost = 1.4142135f;
constexpr float octile_extra = 0.41421354f;
// A search that may stop when its ends are apart asks after 256 expansions, then after 4 times as
// many each time, with a flood of at most 8 cells per expansion made so far: the floods cost a
// fixed share of the search that asks (a flood's cell costs less than an expansion), a short
// search asks nothing, and an enclosed end of fewer than 1,024 cells is found at the first question.
constexpr std::uint32_t first_apart_test = 256;
constexpr std::uint32_t apart_test_growth = 4;
constexpr std::size_t flood_cells_per_expansion = 8;

// The larger and the smaller offset are taken as integers: both are exact as floats, so the sum
// is the one of the floats' max and min.
float octile(std::int32_t i, std::int32_t j, GridCell goal) {
  const std::int32_t di = std::abs(i - goal.i), dj = std::abs(j - goal.j);
  return static_cast<float>(std::max(di, dj)) + octile_extra * static_cast<float>(std::min(di, dj));
}

// A cell's best cost g as the complement of its bits: g is never negative nor NaN, so the bits
// order as unsigned numbers and their complements in reverse; 0 stands for "not reached" (g
// infinite), so a cost improves a cell exactly when its code is the larger.
std::uint32_t g_code(float g) { return ~std::bit_cast<std::uint32_t>(g); }
// A blocked cell's code is above every cost's, so that no cost improves it, and the start's (g 0,
// whose code would be the blocked one) the next below: every other cost is at least 1.
constexpr std::uint32_t blocked_code = ~std::uint32_t{0};
constexpr std::uint32_t start_code = blocked_code - 1;

// Per cell of the grid with a blocked border one cell wide its code, so that one load tells
// whether a neighbour is free and whether a cost improves it, and a neighbour needs no bounds
// test: cell (i, j) is at (j + 1) · width + i + 1.
struct CostTable {
  std::int64_t width = 0;
  std::size_t count = 0;
  std::uint32_t* code = nullptr;

  CostTable(const PathGrid& grid, std::vector<std::uint32_t>& storage)
      : width(grid.nx + 2), count(static_cast<std::size_t>(width * (grid.nz + 2))) {
    if (storage.size() < count) storage.resize(count);
    code = storage.data();
    const auto nx = static_cast<std::size_t>(grid.nx), w = static_cast<std::size_t>(width);
    std::fill_n(code, w, blocked_code);
    for (std::size_t j = 0; j < static_cast<std::size_t>(grid.nz); ++j) {
      const std::uint8_t* row = grid.cells.data() + j * nx;
      std::uint32_t* out = code + (j + 1) * w;
      out[0] = blocked_code;
      std::size_t i = 0;
      for (; i + 16 <= nx; i += 16) {  // sixteen cells at a time: each byte widened to its code
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i is_free = _mm_cmpeq_epi8(bytes, _mm_setzero_si128());
        const __m128i codes = _mm_xor_si128(is_free, _mm_set1_epi8(-1));  // all ones when blocked
        const __m128i low = _mm_unpacklo_epi8(codes, codes), high = _mm_unpackhi_epi8(codes, codes);
        auto* at = reinterpret_cast<__m128i*>(out + 1 + i);
        _mm_storeu_si128(at, _mm_unpacklo_epi16(low, low));
        _mm_storeu_si128(at + 1, _mm_unpackhi_epi16(low, low));
        _mm_storeu_si128(at + 2, _mm_unpacklo_epi16(high, high));
        _mm_storeu_si128(at + 3, _mm_unpackhi_epi16(high, high));
      }
      for (; i < nx; ++i) out[i + 1] = 0u - static_cast<std::uint32_t>(row[i] != 0);
      out[nx + 1] = blocked_code;
    }
    std::fill_n(code + count - w, w, blocked_code);
  }
  std::int64_t at(std::int64_t i, std::int64_t j) const { return (j + 1) * width + i + 1; }
  bool free(std::uint32_t at) const { return code[at] != blocked_code; }
};

struct Move {
  std::int32_t i, j;
};
constexpr Move moves[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

// An open entry's order as one number: f's bits above the complement of g's, so that the smaller
// number is the entry taken first (smaller f, then larger g). f and g are never negative nor NaN,
// and the bits of such floats order as unsigned numbers, exactly as their total order does.
std::uint64_t entry_key(float f, float g) {
  return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f)) << 32 | ~std::bit_cast<std::uint32_t>(g);
}
float key_g(std::uint64_t key) { return std::bit_cast<float>(~static_cast<std::uint32_t>(key)); }

// The open list stays a binary heap with the moves of std::push_heap and std::pop_heap (the hole
// taken down to a leaf along the child that leaves first, the right one on a tie, then the last
// entry sifted up), so entries of equal f and g leave in the order a std::priority_queue would
// give them; which of them goes first decides parents and so the path. What is cheaper: one
// integer comparison instead of three float orders, and the choice of child made without a
// branch (it is a coin toss for the predictor at every level).
struct OpenEntry {
  std::uint64_t key;
  float h;  // the estimate, kept so that taking the entry needs no second computation
  std::uint16_t i, j;
};

// The entries sit one slot past a 64-byte line start, so that the two children of a node share
// half a line and its four grandchildren one whole line: a step down the heap touches one line,
// and the line of the step after it is fetched while this step's children are compared.
class OpenList {
 public:
  static constexpr std::uint64_t never_key = ~std::uint64_t{0};  // f's half a NaN: no entry has it
  static constexpr std::size_t initial_capacity = 256, kept_capacity = 16384;
  OpenList() { grow(initial_capacity); }
  bool empty() const { return size_ == 0; }
  // Empty, keeping the storage unless a search grew it past what searches usually need (it is
  // kept from one search to the next).
  void clear() {
    size_ = 0;
    if (capacity_ > kept_capacity) {
      storage_ = {};
      c_ = nullptr;
      grow(initial_capacity);
    }
  }
  const OpenEntry& top() const { return c_[0]; }

  void push(const OpenEntry& e) {
    if (size_ == capacity_) grow(2 * capacity_);
    sift_up(size_++, e);
  }

  // The hole goes down along the child that leaves first, as in std::pop_heap; the keys of the
  // four grandchildren are loaded before the children are compared, so the next step's keys are
  // a choice among values already on their way instead of a load after the comparison. The slot
  // the last entry leaves gets a key that no entry has, so that a node with only a left child
  // needs no case of its own (its parity is a coin toss for the predictor).
  void pop() {
    const std::size_t len = --size_;
    if (len == 0) return;
    OpenEntry* c = c_;
    const OpenEntry last = c[len];
    c[len].key = never_key;
    // The hole as a byte offset, so that each address is one addressing mode away from it.
    const std::size_t parents = len / 2 * sizeof(OpenEntry);  // nodes below have two children
    std::size_t hole = 0;
    if (parents > 0) {
      auto* bytes = reinterpret_cast<unsigned char*>(c);
      const auto key_at = [&](std::size_t offset) {
        return reinterpret_cast<const OpenEntry*>(bytes + offset)->key;
      };
      std::uint64_t left = c[1].key, right = c[2].key;
      for (;;) {
        // The grandchildren of the node at index n are at 4n + 3 to 4n + 6.
        const std::uint64_t g0 = key_at(4 * hole + 48), g1 = key_at(4 * hole + 64), g2 = key_at(4 * hole + 80),
                            g3 = key_at(4 * hole + 96);
        // Chosen by masks rather than branches: which child leaves first is a coin toss.
        const std::uint64_t mask = right > left ? ~std::uint64_t{0} : 0;
        const std::size_t child = 2 * hole + 32 - (mask & sizeof(OpenEntry));
        std::memcpy(bytes + hole, bytes + child, sizeof(OpenEntry));
        hole = child;
        if (hole >= parents) break;
        left = g2 ^ ((g0 ^ g2) & mask);
        right = g3 ^ ((g1 ^ g3) & mask);
      }
    }
    hole /= sizeof(OpenEntry);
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

// The tables of a search, kept by each thread from one search to the next: fresh tables of this
// size would be fresh pages for the kernel to clear at every search.
struct Workspace {
  std::vector<std::uint32_t> codes;
  std::vector<std::uint8_t> via;  // per reached cell the move from its parent
  std::vector<std::uint8_t> side;
  std::vector<std::uint32_t> queue[2];
  OpenList open;
};

Workspace& workspace() {
  thread_local Workspace w;
  return w;
}

enum class Connectivity { connected, apart, unknown };

// A flood from each end in turn, one cell at a time: the ends are apart when either flood runs
// out first, and connected when one flood meets the other's cells; unknown when `max_cells`
// cells were taken first. The work is at most twice the smaller of the two parts.
Connectivity flood(const CostTable& table, std::uint32_t start_at, std::uint32_t goal_at, std::size_t max_cells,
                   Workspace& w) {
  if (start_at == goal_at) return Connectivity::connected;
  if (!table.free(start_at) || !table.free(goal_at)) return Connectivity::apart;
  std::int64_t offsets[8];
  for (int m = 0; m < 8; ++m) offsets[m] = moves[m].j * table.width + moves[m].i;
  std::vector<std::uint8_t>& side = w.side;
  side.assign(table.count, 0);
  std::vector<std::uint32_t>(&queue)[2] = w.queue;
  queue[0].assign(1, start_at);
  queue[1].assign(1, goal_at);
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
        if (!table.free(n) || side[n] == mine) continue;
        if (m >= 4 && (!table.free(c + static_cast<std::uint32_t>(moves[m].i)) ||
                       !table.free(c + static_cast<std::uint32_t>(moves[m].j * table.width))))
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
  Workspace& w = workspace();
  const CostTable table(grid, w.codes);
  std::uint32_t* code = table.code;
  if (w.via.size() < table.count) w.via.resize(table.count);
  std::uint8_t* via = w.via.data();  // read only along the parents of cells reached in this search
  const std::int64_t width = table.width;

  OpenList& open = w.open;
  open.clear();
  const auto start_at = static_cast<std::uint32_t>(table.at(start.i, start.j));
  const auto goal_at = static_cast<std::uint32_t>(table.at(goal.i, goal.j));
  if (table.free(start_at)) code[start_at] = start_code;  // a blocked start stays blocked to its neighbours
  const float start_h = octile(start.i, start.j, goal);
  open.push({entry_key(start_h, 0), start_h, static_cast<std::uint16_t>(start.i),
             static_cast<std::uint16_t>(start.j)});
  std::uint32_t best = start_at;
  float best_h = start_h;
  std::uint32_t expansions = 0;
  std::uint32_t next_apart_test = first_apart_test;
  while (!open.empty()) {
    const OpenEntry e = open.top();
    open.pop();
    const float eg = key_g(e.key);
    const auto cell = static_cast<std::uint32_t>(table.at(e.i, e.j));
    if (g_code(eg) < code[cell]) continue;  // eg > g
    if (e.h < best_h) best = cell, best_h = e.h;
    if (cell == goal_at || expansions == local_path_max_expansions) break;
    if (may_stop_apart && expansions == next_apart_test) {
      if (flood(table, start_at, goal_at, flood_cells_per_expansion * expansions, w) == Connectivity::apart) {
        stats.expansions += expansions;
        ++stats.disconnected;
        return {{}, false, true};
      }
      next_apart_test *= apart_test_growth;
    }
    ++expansions;
    // The eight moves written out in their order, each with its offsets as constants. A blocked
    // neighbour fails the cost test: no cost improves its code.
    const auto visit = [&]<int m>() {
      constexpr Move move = moves[m];
      constexpr bool diagonal = m >= 4;
      const std::uint32_t n = cell + static_cast<std::uint32_t>(move.j * width + move.i);
      if (diagonal && (!table.free(cell + static_cast<std::uint32_t>(move.i)) ||
                       !table.free(cell + static_cast<std::uint32_t>(move.j * width))))
        return;
      const float cost = eg + (diagonal ? diagonal_cost : 1.0f);
      if (!(g_code(cost) > code[n])) return;  // cost < g
      code[n] = g_code(cost);
      via[n] = static_cast<std::uint8_t>(m);
      const std::int32_t ni = e.i + move.i, nj = e.j + move.j;
      const float h = octile(ni, nj, goal);
      open.push({entry_key(cost + h, cost), h, static_cast<std::uint16_t>(ni),
                 static_cast<std::uint16_t>(nj)});
    };
    [&]<int... m>(std::integer_sequence<int, m...>) {
      (visit.template operator()<m>(), ...);
    }(std::make_integer_sequence<int, 8>{});
  }
  stats.expansions += expansions;
  GridSearchResult result;
  for (std::uint32_t at = best;; at -= static_cast<std::uint32_t>(moves[via[at]].j * width + moves[via[at]].i)) {
    result.cells.push_back({static_cast<std::int32_t>(at % width) - 1, static_cast<std::int32_t>(at / width) - 1});
    if (at == start_at) break;
  }
  std::reverse(result.cells.begin(), result.cells.end());
  result.reached = result.cells.back() == goal;
  return result;
}

bool grid_connected(const PathGrid& grid, GridCell start, GridCell goal) {
  if (start == goal) return true;
  if (!grid.free(goal.i, goal.j) || !grid.free(start.i, start.j)) return false;
  Workspace& w = workspace();
  const CostTable table(grid, w.codes);
  return flood(table, static_cast<std::uint32_t>(table.at(start.i, start.j)),
               static_cast<std::uint32_t>(table.at(goal.i, goal.j)), table.count, w) == Connectivity::connected;
}

}  // namespace brenvik::game
