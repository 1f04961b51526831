/*
 * Builds a section's collision grid in the most direct way and compares it with another build's
 * result. place_triangle turns a triangle into cell items, or refuses it, and plain_triangle_grid
 * then lists it as wide. The items become the cell table, unless there are none or the table would
 * be too large for the number of triangles. Triangles must be placed in index order, because they
 * share one item budget and the removal of repeats relies on that order.
 */
#pragma once
// The plain build of a section's 4 m cell grid, kept as the reference that the fast build must
// equal: every triangle's cells pushed as items (a wall's nine cells around each step, repeats
// included), then a stable counting sort by cell that drops a triangle's repeats in a cell.
// Also the comparison of two grids, field by field and bit by bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/sim/collision/tile_collision.hpp"
#include "collision/coarse_levels.hpp"
#include "collision/geometry.hpp"

namespace brenvik::sim::test {

namespace plain {

// One listing of a triangle in a cell, in absolute cell coordinates; the grid's origin is
// subtracted only when the table is indexed.
struct CellItem {
  std::int32_t cx, cz;
  std::uint32_t triangle;
};

// Rounds down, not towards zero: with 4 m cells, -0.5 m lies in cell -1 and 16.5 m in cell 4. The
// cast clamps what does not fit 32 bits.
inline std::int32_t cell_of(float v) { return core::saturate_cast<std::int32_t>(std::floor(v / collision_cell_size)); }

// Returns false when the triangle has to be kept as wide. Each refusal comes before the first
// push, so a refused triangle leaves no items behind.
inline bool place_triangle(const CollisionTriangle& t, std::uint32_t id, std::vector<CellItem>& items,
                           std::size_t budget) {
  const float min_x = core::fmin(core::fmin(t.v0.x, t.v1.x), t.v2.x);
  const float max_x = core::fmax(core::fmax(t.v0.x, t.v1.x), t.v2.x);
  const float min_z = core::fmin(core::fmin(t.v0.z, t.v1.z), t.v2.z);
  const float max_z = core::fmax(core::fmax(t.v0.z, t.v1.z), t.v2.z);
  // Written as a negated less-than so that a NaN extent is refused as well.
  for (float v : {min_x, max_x, min_z, max_z})
    if (!(std::fabs(v) < max_grid_coordinate)) return false;
  const std::int32_t cx0 = cell_of(min_x), cx1 = cell_of(max_x), cz0 = cell_of(min_z), cz1 = cell_of(max_z);
  // Counted in 64 bits, since a box of 100,000 by 100,000 cells already exceeds 32.
  const std::int64_t cells = (std::int64_t{cx1} - cx0 + 1) * (std::int64_t{cz1} - cz0 + 1);
  // Small triangles take their whole box without looking at the budget. A floor from 0.5 m to 16.5
  // m on both axes spans cells 0 to 4 each way, 25 items.
  if (cells <= small_triangle_cells) {
    for (std::int32_t cx = cx0; cx <= cx1; ++cx)
      for (std::int32_t cz = cz0; cz <= cz1; ++cz) items.push_back({cx, cz, id});
    return true;
  }
  // Walls and barriers are followed along their longest edge as seen from above. On a tie the
  // later edge wins: for (0,0,0), (100,0,100), (100,10,100) the edges v0-v1 and v0-v2 both measure
  // 20000 squared, and v0-v2 is taken.
  if (t.kind != TriangleKind::Floor) {
    auto edge_sq = [](Vec3 a, Vec3 b) { return (b.x - a.x) * (b.x - a.x) + (b.z - a.z) * (b.z - a.z); };
    Vec3 a = t.v0, b = t.v1;
    float best = edge_sq(t.v0, t.v1);
    if (!core::total_less(edge_sq(t.v1, t.v2), best)) {
      a = t.v1, b = t.v2, best = edge_sq(t.v1, t.v2);
    }
    if (!core::total_less(edge_sq(t.v0, t.v2), best)) {
      a = t.v0, b = t.v2, best = edge_sq(t.v0, t.v2);
    }
    // Half the length in metres, rounded up, gives steps of at most 2 m. An edge of 141.4 m takes
    // 71 steps, so 72 points and 648 items with repeats.
    const float half = std::sqrt(best) / 2.0f;
    if (!(half <= static_cast<float>(max_line_steps))) return false;
    // At least one step, because the loop divides by this number.
    const std::int64_t steps = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(half)));
    if (items.size() + static_cast<std::size_t>(steps + 1) * 9 > budget) return false;
    for (std::int64_t k = 0; k <= steps; ++k) {
      const float s = static_cast<float>(k) / static_cast<float>(steps);
      const std::int32_t cx = cell_of(a.x + (b.x - a.x) * s), cz = cell_of(a.z + (b.z - a.z) * s);
      // The line can cut the corner of a cell between two points; the ring of neighbours covers
      // such cells.
      for (std::int32_t dx = -1; dx <= 1; ++dx)
        for (std::int32_t dz = -1; dz <= 1; ++dz) items.push_back({cx + dx, cz + dz, id});
    }
    return true;
  }
  // The budget is checked against the whole box, before it is known which cells are near. A right
  // triangle with 100 m legs from the origin needs room for 26 x 26 = 676 items, though it lists
  // far fewer.
  if (cells > max_floor_cells || items.size() + static_cast<std::size_t>(cells) > budget) return false;
  // Half the diagonal of a 4 m cell. A cell that an edge touches has its centre within this
  // distance, so none is missed, while a few cells just outside are listed too. The inside test
  // adds the cells far from the edges.
  constexpr float half_diagonal_sq = 2.828427f * 2.828427f;
  for (std::int32_t cx = cx0; cx <= cx1; ++cx)
    for (std::int32_t cz = cz0; cz <= cz1; ++cz) {
      const float px = (static_cast<float>(cx) + 0.5f) * collision_cell_size;
      const float pz = (static_cast<float>(cz) + 0.5f) * collision_cell_size;
      if (inside_xz(px, pz, t.v0, t.v1, t.v2) ||
          segment_distance_sq_xz(px, pz, t.v0.x, t.v0.z, t.v1.x, t.v1.z) <= half_diagonal_sq ||
          segment_distance_sq_xz(px, pz, t.v1.x, t.v1.z, t.v2.x, t.v2.z) <= half_diagonal_sq ||
          segment_distance_sq_xz(px, pz, t.v2.x, t.v2.z, t.v0.x, t.v0.z) <= half_diagonal_sq)
        items.push_back({cx, cz, id});
    }
  return true;
}

}  // namespace plain

inline TileCollision plain_triangle_grid(std::vector<CollisionTriangle> triangles) {
  using plain::CellItem;
  TileCollision c;
  const float inf = std::numeric_limits<float>::infinity();
  // Inverted infinities, so the first vertex sets all four sides; an empty list keeps them.
  c.bounds = {inf, inf, -inf, -inf};
  c.sphere = {0, 0, 0, inf};
  std::vector<CellItem> items;
  // Shared by the whole list: what earlier triangles have used decides whether a later large one
  // is still gridded.
  const std::size_t budget = std::max<std::size_t>(min_cell_item_budget, cell_items_per_triangle * triangles.size());
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const CollisionTriangle& t = triangles[i];
    for (const Vec3& v : {t.v0, t.v1, t.v2}) {
      c.bounds[0] = core::fmin(c.bounds[0], v.x);
      c.bounds[1] = core::fmin(c.bounds[1], v.z);
      c.bounds[2] = core::fmax(c.bounds[2], v.x);
      c.bounds[3] = core::fmax(c.bounds[3], v.z);
    }
    if (!plain::place_triangle(t, static_cast<std::uint32_t>(i), items, budget))
      c.wide_items.push_back(static_cast<std::uint32_t>(i));
  }
  c.triangles = std::move(triangles);
  // Without items the columns, rows and cell table stay empty, and the triangles are found through
  // the wide list.
  if (items.empty()) {
    build_coarse_levels(c, 1);
    return c;
  }
  std::int32_t min_cx = items.front().cx, max_cx = min_cx, min_cz = items.front().cz, max_cz = min_cz;
  for (const CellItem& item : items) {
    min_cx = std::min(min_cx, item.cx);
    max_cx = std::max(max_cx, item.cx);
    min_cz = std::min(min_cz, item.cz);
    max_cz = std::max(max_cz, item.cz);
  }
  const std::int64_t columns = std::int64_t{max_cx} - min_cx + 1;
  const std::int64_t rows = std::int64_t{max_cz} - min_cz + 1;
  const std::int64_t cap =
      std::max<std::int64_t>(4096, grid_cells_per_triangle * static_cast<std::int64_t>(c.triangles.size()));
  // A few triangles far apart would need a huge, nearly empty table. Spread over 3e8 m on both
  // axes they span about 75 million columns and as many rows. The placed items are then dropped
  // and every triangle becomes wide, including those already given cells.
  if (columns * rows > cap) {
    c.wide_items.resize(c.triangles.size());
    for (std::size_t i = 0; i < c.triangles.size(); ++i) c.wide_items[i] = static_cast<std::uint32_t>(i);
    build_coarse_levels(c, 0);
    return c;
  }
  build_coarse_levels(c, 1);
  c.origin_cell_x = min_cx;
  c.origin_cell_z = min_cz;
  c.columns = static_cast<std::int32_t>(columns);
  c.rows = static_cast<std::int32_t>(rows);
  auto cell_of_item = [&](const CellItem& item) {
    // Cells run along z first. With 5 rows and the origin at (-2, 3), cell (0, 4) gets index 2 * 5
    // + 1 = 11.
    return static_cast<std::size_t>((std::int64_t{item.cx} - min_cx) * rows + (item.cz - min_cz));
  };
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(columns * rows) + 1, 0);
  // Counting one place further on makes the running sum give each cell's start: cells with 2, 0
  // and 3 items give 0, 2, 0, 3 and then 0, 2, 2, 5.
  for (const CellItem& item : items) ++counts[cell_of_item(item) + 1];
  for (std::size_t k = 1; k < counts.size(); ++k) counts[k] += counts[k - 1];
  std::vector<std::uint32_t> sorted(items.size());
  // A copy of the starts to advance while filling; counts itself must stay intact for the ranges
  // read below.
  std::vector<std::uint32_t> cursor(counts.begin(), counts.end() - 1);
  for (const CellItem& item : items) sorted[cursor[cell_of_item(item)]++] = item.triangle;
  c.cell_starts.assign(counts.size(), 0);
  c.cell_items.reserve(items.size());
  for (std::size_t k = 0; k + 1 < counts.size(); ++k) {
    // Starts are taken from the list without repeats, so they can be lower than those in counts.
    // An empty cell has the same start as the next one.
    c.cell_starts[k] = static_cast<std::uint32_t>(c.cell_items.size());
    // Items were pushed in triangle order and the sort keeps it, so repeats within a cell are
    // neighbours. The first item of a cell is always kept: the one before it belongs to another
    // cell and may name the same triangle.
    for (std::uint32_t i = counts[k]; i < counts[k + 1]; ++i)
      if (i == counts[k] || sorted[i] != sorted[i - 1]) c.cell_items.push_back(sorted[i]);
  }
  // The extra last entry closes the last cell, whose items end where a next one would start.
  c.cell_starts.back() = static_cast<std::uint32_t>(c.cell_items.size());
  return c;
}

// The bits of a float, so that -0 and +0 (and NaN payloads) count as different.
inline std::uint32_t float_bits(float v) { return std::bit_cast<std::uint32_t>(v); }

inline std::vector<std::uint32_t> bits_of(const std::array<float, 4>& box) {
  return {float_bits(box[0]), float_bits(box[1]), float_bits(box[2]), float_bits(box[3])};
}

// A triangle's fields as bits (its vertices may be NaN, which == never matches).
inline std::vector<std::uint32_t> bits_of(const CollisionTriangle& t) {
  std::vector<std::uint32_t> out;
  for (const Vec3& v : {t.v0, t.v1, t.v2, t.normal})
    for (float f : {v.x, v.y, v.z}) out.push_back(float_bits(f));
  out.insert(out.end(), {t.source_index, t.attributes, t.part_id, t.face_value, static_cast<std::uint32_t>(t.kind)});
  return out;
}

// Every field that the grid build fills, the same to the bit.
inline void expect_same_grid(const TileCollision& fast, const TileCollision& plain) {
  // Stops here on different sizes, before the loop indexes both lists.
  ASSERT_EQ(fast.triangles.size(), plain.triangles.size());
  for (std::size_t i = 0; i < fast.triangles.size(); ++i)
    EXPECT_EQ(bits_of(fast.triangles[i]), bits_of(plain.triangles[i])) << "triangle " << i;
  EXPECT_EQ(fast.origin_cell_x, plain.origin_cell_x);
  EXPECT_EQ(fast.origin_cell_z, plain.origin_cell_z);
  EXPECT_EQ(fast.columns, plain.columns);
  EXPECT_EQ(fast.rows, plain.rows);
  // These lists are compared element by element, so the other build must also produce the same
  // order within a cell and in the wide list.
  EXPECT_EQ(fast.cell_starts, plain.cell_starts);
  EXPECT_EQ(fast.cell_items, plain.cell_items);
  EXPECT_EQ(fast.wide_items, plain.wide_items);
  EXPECT_EQ(fast.coarse_items, plain.coarse_items);
  EXPECT_EQ(fast.coarse_cells, plain.coarse_cells);
  ASSERT_EQ(fast.coarse_directions.size(), plain.coarse_directions.size());
  for (std::size_t k = 0; k < fast.coarse_directions.size(); ++k)
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(float_bits(fast.coarse_directions[k][i]), float_bits(plain.coarse_directions[k][i])) << "direction " << k;
  EXPECT_EQ(fast.coarse_level_starts, plain.coarse_level_starts);
  for (int level = 0; level < coarse_levels; ++level)
    EXPECT_EQ(bits_of(fast.coarse_level_boxes[level]), bits_of(plain.coarse_level_boxes[level])) << level;
  EXPECT_EQ(fast.unplaced_items, plain.unplaced_items);
  EXPECT_EQ(float_bits(fast.coarse_origin_x), float_bits(plain.coarse_origin_x));
  EXPECT_EQ(float_bits(fast.coarse_origin_z), float_bits(plain.coarse_origin_z));
  EXPECT_EQ(bits_of(fast.bounds), bits_of(plain.bounds));
  EXPECT_EQ(bits_of(fast.sphere), bits_of(plain.sphere));
}

}  // namespace brenvik::sim::test
