// The ped grid's half-metre squares: made with the grid, asked by the walkers for the records in
// reach, kept exact by the roamers (records that moved more than the margin since the build).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

#include "brenvik/game/peds/mod/operations.hpp"

namespace brenvik::game {
namespace {

constexpr float cell_size = 3.0f;
constexpr float square_size = 0.5f;
constexpr std::uint32_t squares_a_side = 6;
// How far a record may move from its place at the build before it counts as a roamer.
constexpr float roam_margin = 0.25f;

// The square of a coordinate within the cell that starts at `origin`; monotone in c, clamped to
// the cell (so that rounding at the cell's edges stays inside).
std::uint32_t square_of(float c, float origin) {
  const float k = std::floor((c - origin) / square_size);
  if (!(k > 0)) return 0;
  return k >= static_cast<float>(squares_a_side - 1) ? squares_a_side - 1 : static_cast<std::uint32_t>(k);
}

float origin_of(std::int32_t cell) { return static_cast<float>(cell) * cell_size; }

bool finite_place(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.z); }

// roaming: 0 in the grid and in place, 1 a roamer, 2 in no cell of the grid.
void add_roamer(PedGridSquares& g, std::size_t index) {
  if (index >= g.roaming.size() || g.roaming[index] != 0) return;
  g.roaming[index] = 1;
  g.roamers.push_back(static_cast<std::uint32_t>(index));
}

}  // namespace

void peds_build_squares(PedsState& state) {
  PedGridSquares& g = state.grid_squares;
  g.built = false;
  for (auto& [cell, squares] : g.cells) squares.indices.clear();
  g.roamers.clear();
  if (!g.on) return;
  const std::size_t n = state.peds.size();
  g.cell_of.assign(n, PedCell{});
  g.built_at.assign(n, PedSquareEntry{});
  g.roaming.assign(n, 2);
  g.hits.assign((n + 63) / 64, 0);
  for (const auto& [cell, list] : state.ped_grid) {
    // Only lists in ascending order of valid indices, as peds_build_grid makes them; others are
    // read whole.
    if (std::ranges::adjacent_find(list, std::greater_equal<>()) != list.end() || (!list.empty() && list.back() >= n))
      continue;
    PedSquares& squares = g.cells[cell];
    squares.indices = list;
    squares.begin.assign(squares_a_side * squares_a_side + 1, 0);
    squares.entries.resize(list.size());
    const float ox = origin_of(cell.x), oz = origin_of(cell.z);
    const auto square = [&](const Vec3& p) { return square_of(p.x, ox) * squares_a_side + square_of(p.z, oz); };
    for (const std::uint32_t i : list) {
      const Vec3& p = state.peds[i].pos;
      g.cell_of[i] = cell;
      g.built_at[i] = {i, p.x, p.z};
      g.roaming[i] = 0;
      if (!finite_place(p)) add_roamer(g, i);
      ++squares.begin[square(p) + 1];
    }
    for (std::size_t k = 0; k + 1 < squares.begin.size(); ++k) squares.begin[k + 1] += squares.begin[k];
    std::vector<std::uint32_t> fill(squares.begin.begin(), squares.begin.end() - 1);
    for (const std::uint32_t i : list) {
      const Vec3& p = state.peds[i].pos;
      squares.entries[fill[square(p)]++] = {i, p.x, p.z};
    }
  }
  std::erase_if(g.cells, [](const auto& e) { return e.second.indices.empty(); });
  g.grid_cells = state.ped_grid.size();
  g.built = true;
}

void peds_note_moved(PedsState& state, std::size_t index) {
  PedGridSquares& g = state.grid_squares;
  if (!g.built || index >= g.roaming.size() || g.roaming[index] != 0) return;
  if (index >= state.peds.size()) return add_roamer(g, index);
  const Vec3& p = state.peds[index].pos;
  const PedSquareEntry& at = g.built_at[index];
  if (!finite_place(p) || !(std::fabs(p.x - at.x) <= roam_margin && std::fabs(p.z - at.z) <= roam_margin))
    add_roamer(g, index);
}

void peds_note_replaced(PedsState& state, std::size_t index) {
  if (state.grid_squares.built) add_roamer(state.grid_squares, index);
}

void peds_in_box_near(const PedsState& state, float x, float z, std::int64_t reach, const PedBox& box,
                      std::vector<std::uint32_t>& out) {
  const PedGridSquares& g = state.grid_squares;
  const PedCell c = focus_cell_of({x, 0, z}, cell_size);
  // Places at the build within the margin of the box.
  const float x0 = box.x0 - roam_margin, x1 = box.x1 + roam_margin;
  const float z0 = box.z0 - roam_margin, z1 = box.z1 + roam_margin;
  const bool usable = g.built && g.grid_cells == state.ped_grid.size() && std::isfinite(x0) && std::isfinite(x1) &&
                      std::isfinite(z0) && std::isfinite(z1);
  // The cells that the box (with the margin) touches; of the others only roamers can be in it.
  const PedCell low = focus_cell_of({x0, 0, z0}, cell_size), high = focus_cell_of({x1, 0, z1}, cell_size);
  for (std::int64_t dx = -reach; dx <= reach; ++dx)
    for (std::int64_t dz = -reach; dz <= reach; ++dz) {
      const std::int64_t cx = c.x + dx, cz = c.z + dz;
      if (cx < INT32_MIN || cx > INT32_MAX || cz < INT32_MIN || cz > INT32_MAX) continue;
      const PedCell cell{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)};
      if (usable && (cx < low.x || cx > high.x || cz < low.z || cz > high.z)) {
        const std::size_t first = out.size();
        for (const std::uint32_t r : g.roamers)
          if (g.cell_of[r] == cell) out.push_back(r);
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
        continue;
      }
      const auto it = state.ped_grid.find(cell);
      if (it == state.ped_grid.end()) continue;
      const std::vector<std::uint32_t>& list = it->second;
      const auto squares = usable ? g.cells.find(cell) : g.cells.end();
      if (squares == g.cells.end() || squares->second.indices != list) {
        out.insert(out.end(), list.begin(), list.end());
        continue;
      }
      const PedSquares& sq = squares->second;
      const float ox = origin_of(cell.x), oz = origin_of(cell.z);
      const std::uint32_t sx0 = square_of(x0, ox), sx1 = square_of(x1, ox);
      const std::uint32_t sz0 = square_of(z0, oz), sz1 = square_of(z1, oz);
      const auto in_box = [&](const PedSquareEntry& e) { return e.x >= x0 && e.x <= x1 && e.z >= z0 && e.z <= z1; };
      // The hits are marked by record index and read out ascending, which is the order of the
      // cell's list (the grid is built in record order); a roamer also met in its square counts once.
      std::vector<std::uint64_t>& hits = g.hits;
      std::size_t low_word = hits.size(), high_word = 0;
      const auto mark = [&](std::uint32_t i) {
        const std::size_t w = i / 64;
        hits[w] |= std::uint64_t{1} << (i % 64);
        low_word = std::min(low_word, w);
        high_word = std::max(high_word, w);
      };
      for (std::uint32_t sx = sx0; sx <= sx1; ++sx)
        for (std::uint32_t e = sq.begin[sx * squares_a_side + sz0]; e < sq.begin[sx * squares_a_side + sz1 + 1]; ++e)
          if (in_box(sq.entries[e])) mark(sq.entries[e].index);
      for (const std::uint32_t r : g.roamers)
        if (g.cell_of[r] == cell) mark(r);
      for (std::size_t w = low_word; w <= high_word && w < hits.size(); ++w) {
        for (std::uint64_t bits = hits[w]; bits != 0; bits &= bits - 1)
          out.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
        hits[w] = 0;
      }
    }
}

}  // namespace brenvik::game
