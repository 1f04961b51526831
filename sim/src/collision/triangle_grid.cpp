// Bucketing of a section's triangles into 4 m cells. Small triangles go into every cell of their
// box; larger walls and barriers along their longest edge; larger floors into the cells whose
// centre they cover. Whatever would not fit a bounded table, or would take more cells than the
// section's triangle count allows, is kept in the wide list.
//
// Two passes over one flat list of cell blocks: placing names each triangle's cells once, as
// boxes and column runs (the nine cells around a wall's steps overlap, and only the new ones are
// named), then a stable counting sort by cell fills the table, each cell listing its triangles
// ascending.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "brenvik/core/num.hpp"
#include "brenvik/sim/collision/tile_collision.hpp"
#include "box_sides.hpp"
#include "coarse_levels.hpp"
#include "geometry.hpp"

namespace brenvik::sim {
namespace {

// The cells of columns cx to cx + columns - 1 and rows cz to cz + rows - 1, for one triangle.
struct CellBlock {
  std::int32_t cx, cz;
  std::uint32_t columns, rows, triangle;
};

struct Box {
  float min_x, max_x, min_z, max_z;
};

// min and max over the vertices in vertex order (NaN coordinates passed over, as core::fmin and
// core::fmax do; without NaN they are std::min and std::max).
Box box_of(const CollisionTriangle& t) {
  const float x0 = t.v0.x, x1 = t.v1.x, x2 = t.v2.x, z0 = t.v0.z, z1 = t.v1.z, z2 = t.v2.z;
  if (x0 != x0 || x1 != x1 || x2 != x2 || z0 != z0 || z1 != z1 || z2 != z2)
    return {core::fmin(core::fmin(x0, x1), x2), core::fmax(core::fmax(x0, x1), x2), core::fmin(core::fmin(z0, z1), z2),
            core::fmax(core::fmax(z0, z1), z2)};
  return {std::min(std::min(x0, x1), x2), std::max(std::max(x0, x1), x2), std::min(std::min(z0, z1), z2),
          std::max(std::max(z0, z1), z2)};
}

// The triangles' cells so far, in triangle order and each (cell, triangle) once, and their
// extent. `named` counts the cells that the placements named, a wall's repeats included: the
// budget of large triangles is counted so.
struct Placement {
  std::vector<CellBlock> blocks;
  std::size_t cells = 0;
  std::size_t named = 0;
  std::int32_t min_cx = std::numeric_limits<std::int32_t>::max(), max_cx = std::numeric_limits<std::int32_t>::min();
  std::int32_t min_cz = std::numeric_limits<std::int32_t>::max(), max_cz = std::numeric_limits<std::int32_t>::min();
  // A large floor's side tests by row (see place_floor).
  std::vector<float> sides;

  void add(std::int32_t cx0, std::int32_t cx1, std::int32_t cz0, std::int32_t cz1, std::uint32_t triangle) {
    const auto columns = static_cast<std::uint32_t>(cx1 - cx0 + 1), rows = static_cast<std::uint32_t>(cz1 - cz0 + 1);
    blocks.push_back({cx0, cz0, columns, rows, triangle});
    cells += std::size_t{columns} * rows;
    extend(cx0, cx1, cz0, cz1);
  }
  void extend(std::int32_t cx0, std::int32_t cx1, std::int32_t cz0, std::int32_t cz1) {
    min_cx = std::min(min_cx, cx0), max_cx = std::max(max_cx, cx1);
    min_cz = std::min(min_cz, cz0), max_cz = std::max(max_cz, cz1);
  }
};

std::int32_t cell_of(float v) { return core::saturate_cast<std::int32_t>(std::floor(v / collision_cell_size)); }

// A wall or barrier along its longest X-Z edge: the cells around points at most 2 m apart.
bool place_line(const CollisionTriangle& t, std::uint32_t id, Placement& p, std::size_t budget) {
  // The longest X-Z edge: 0-1 against 1-2 (1-2 on a tie), then against 0-2 (0-2 on a tie).
  auto edge_sq = [](Vec3 a, Vec3 b) { return (b.x - a.x) * (b.x - a.x) + (b.z - a.z) * (b.z - a.z); };
  Vec3 a = t.v0, b = t.v1;
  float best = edge_sq(t.v0, t.v1);
  if (!core::total_less(edge_sq(t.v1, t.v2), best)) {
    a = t.v1, b = t.v2, best = edge_sq(t.v1, t.v2);
  }
  if (!core::total_less(edge_sq(t.v0, t.v2), best)) {
    a = t.v0, b = t.v2, best = edge_sq(t.v0, t.v2);
  }
  const float half = std::sqrt(best) / 2.0f;
  if (!(half <= static_cast<float>(max_line_steps))) return false;
  const std::int64_t steps = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(half)));
  const std::size_t named = static_cast<std::size_t>(steps + 1) * 9;
  if (p.named + named > budget) return false;
  p.named += named;
  std::int32_t last_x = 0, last_z = 0;
  for (std::int64_t k = 0; k <= steps; ++k) {
    const float s = static_cast<float>(k) / static_cast<float>(steps);
    const std::int32_t cx = cell_of(a.x + (b.x - a.x) * s), cz = cell_of(a.z + (b.z - a.z) * s);
    if (k == 0) {
      p.add(cx - 1, cx + 1, cz - 1, cz + 1, id);
    } else if (cx != last_x || cz != last_z) {
      // The steps move monotonically along each axis, so a cell that an earlier step's 3 x 3
      // square holds is in the last step's square too: only the cells outside that one are
      // new, in each column one run.
      for (std::int32_t x = cx - 1; x <= cx + 1; ++x) {
        std::int32_t z0 = cz - 1, z1 = cz + 1;
        if (std::abs(x - last_x) <= 1) {
          if (last_z < cz)
            z0 = std::max(z0, last_z + 2);
          else
            z1 = std::min(z1, last_z - 2);
        }
        if (z0 <= z1) p.add(x, x, z0, z1, id);
      }
    }
    last_x = cx, last_z = cz;
  }
  return true;
}

// Half a cell's diagonal, squared: a floor takes the cells whose centre lies this near it.
constexpr float half_diagonal_sq = 2.828427f * 2.828427f;

// How large a side test value (see place_floor) may be before a cell centre's distance test
// against the edge cannot pass. The side test is cross(b - a, p - a) rounded, and the distance
// test measures from p to a point rounded from the edge's line; so beyond
//   (half a diagonal + the distance's rounding) |b - a| + the side test's rounding
// p lies farther from the line than rounding can bring back within half a diagonal. The bounds
// hold for the cells of the floor's box with coordinates within 2^22 m; farther out (or for an
// edge with a NaN end) no side value rules the test out.
float side_reach(float ex, float ez, const Box& box) {
  constexpr double u = 0x1p-24;  // a float's rounding, relative
  const double far = std::max({std::fabs(box.min_x), std::fabs(box.max_x), std::fabs(box.min_z), std::fabs(box.max_z)}) + 4;
  if (!(far <= 0x1p22)) return INFINITY;
  // Cell centres lie within 2 m of the box, so |px - a.x| and |pz - a.z| stay within these.
  const double width = double(box.max_x) - box.min_x + 2, height = double(box.max_z) - box.min_z + 2;
  const double side_error = 3.001 * u * (std::fabs(ex) * height + std::fabs(ez) * width);
  const double distance_error = 1.5 * u * (std::max(std::fabs(ex), std::fabs(ez)) + far) + 1e-6;
  const double length = std::sqrt(double(ex) * ex + double(ez) * ez);
  const double reach = (std::sqrt(double(half_diagonal_sq)) + distance_error) * length + side_error;
  return static_cast<float>(reach * (1 + 0x1p-20));  // rounded up
}

// The three edges of a large floor for segment_distance_sq_xz, with the parts that do not depend
// on the cell centre worked out once, by the same operations in the same order.
struct FloorEdges {
  float ax[4], az[4], ex[4], ez[4], length_sq[4];  // the fourth lane repeats the first edge

  explicit FloorEdges(const Vec3 (&v)[3]) {
    for (int k = 0; k < 4; ++k) {
      const Vec3 a = v[k % 3], b = v[(k + 1) % 3];
      ax[k] = a.x, az[k] = a.z, ex[k] = b.x - a.x, ez[k] = b.z - a.z;
      length_sq[k] = ex[k] * ex[k] + ez[k] * ez[k];
      if (!(length_sq[k] >= 1e-12f)) length_sq[k] = 1e-12f;
    }
  }
};

// Four rows of one column of a large floor, from row r: bit b of `inside` is set when row r + b's
// centre lies inside, of `open` when some edge's side test leaves its distance test open.
struct RowBits {
  unsigned inside, open;
};

#if defined(__SSE2__)
// The floor's reaches, set once, and the column's side products, set per column.
struct ColumnSides {
  __m128 side[3], reach[3];
  explicit ColumnSides(const float reach_values[3]) {
    for (int i = 0; i < 3; ++i) side[i] = _mm_setzero_ps(), reach[i] = _mm_set1_ps(reach_values[i]);
  }
  // The column's side products (b - a).z (px - a.x), the three edges side by side.
  void set_column(const float ez[4], const float ax[4], float px) {
    const __m128 products = _mm_mul_ps(_mm_loadu_ps(ez), _mm_sub_ps(_mm_set1_ps(px), _mm_loadu_ps(ax)));
    side[0] = _mm_shuffle_ps(products, products, 0x00);
    side[1] = _mm_shuffle_ps(products, products, 0x55);
    side[2] = _mm_shuffle_ps(products, products, 0xAA);
  }
};

RowBits row_bits(const float* sides, std::size_t stride, std::size_t r, const ColumnSides& column) {
  const __m128 zero = _mm_setzero_ps(), sign = _mm_set1_ps(-0.0f);
  const __m128 e0 = _mm_sub_ps(_mm_loadu_ps(sides + r), column.side[0]);
  const __m128 e1 = _mm_sub_ps(_mm_loadu_ps(sides + stride + r), column.side[1]);
  const __m128 e2 = _mm_sub_ps(_mm_loadu_ps(sides + 2 * stride + r), column.side[2]);
  const __m128 ge = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(e0, zero), _mm_cmpge_ps(e1, zero)), _mm_cmpge_ps(e2, zero));
  const __m128 le = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(e0, zero), _mm_cmple_ps(e1, zero)), _mm_cmple_ps(e2, zero));
  // Not beyond reach, so NaN stays open.
  const __m128 open = _mm_or_ps(_mm_or_ps(_mm_cmpngt_ps(_mm_andnot_ps(sign, e0), column.reach[0]),
                                          _mm_cmpngt_ps(_mm_andnot_ps(sign, e1), column.reach[1])),
                                _mm_cmpngt_ps(_mm_andnot_ps(sign, e2), column.reach[2]));
  return {static_cast<unsigned>(_mm_movemask_ps(_mm_or_ps(ge, le))), static_cast<unsigned>(_mm_movemask_ps(open))};
}
#else
struct ColumnSides {
  float side[3], reach[3];
  explicit ColumnSides(const float reach_values[3]) {
    for (int i = 0; i < 3; ++i) side[i] = 0, reach[i] = reach_values[i];
  }
  void set_column(const float ez[4], const float ax[4], float px) {
    for (int i = 0; i < 3; ++i) side[i] = ez[i] * (px - ax[i]);
  }
};

RowBits row_bits(const float* sides, std::size_t stride, std::size_t r, const ColumnSides& column) {
  RowBits bits{0, 0};
  for (unsigned b = 0; b < 4; ++b) {
    float e[3];
    for (int i = 0; i < 3; ++i) {
      e[i] = sides[i * stride + r + b] - column.side[i];
      if (!(std::fabs(e[i]) > column.reach[i])) bits.open |= 1u << b;
    }
    if ((e[0] >= 0 && e[1] >= 0 && e[2] >= 0) || (e[0] <= 0 && e[1] <= 0 && e[2] <= 0)) bits.inside |= 1u << b;
  }
  return bits;
}
#endif

// Whether the centre (px, pz) lies within half a cell's diagonal of an edge: the three
// segment_distance_sq_xz side by side.
#if defined(__SSE2__)
bool near_an_edge(const FloorEdges& e, float px, float pz) {
  const __m128 x = _mm_set1_ps(px), z = _mm_set1_ps(pz), one = _mm_set1_ps(1.0f);
  const __m128 ax = _mm_loadu_ps(e.ax), az = _mm_loadu_ps(e.az), ex = _mm_loadu_ps(e.ex), ez = _mm_loadu_ps(e.ez);
  __m128 t = _mm_div_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(x, ax), ex), _mm_mul_ps(_mm_sub_ps(z, az), ez)),
                        _mm_loadu_ps(e.length_sq));
  // t < 0 ? 0 : (t > 1 ? 1 : t), NaN kept.
  const __m128 above = _mm_cmpgt_ps(t, one);
  t = _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(above, t));
  t = _mm_andnot_ps(_mm_cmplt_ps(t, _mm_setzero_ps()), t);
  const __m128 dx = _mm_sub_ps(x, _mm_add_ps(ax, _mm_mul_ps(ex, t)));
  const __m128 dz = _mm_sub_ps(z, _mm_add_ps(az, _mm_mul_ps(ez, t)));
  const __m128 d = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dz, dz));
  return _mm_movemask_ps(_mm_cmple_ps(d, _mm_set1_ps(half_diagonal_sq))) != 0;
}
#else
bool near_an_edge(const FloorEdges& e, float px, float pz) {
  for (int k = 0; k < 3; ++k) {
    float t = ((px - e.ax[k]) * e.ex[k] + (pz - e.az[k]) * e.ez[k]) / e.length_sq[k];
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const float dx = px - (e.ax[k] + e.ex[k] * t), dz = pz - (e.az[k] + e.ez[k] * t);
    if (dx * dx + dz * dz <= half_diagonal_sq) return true;
  }
  return false;
}
#endif

// A row's side product (b - a).x (pz - a.z) for each of `count` centres (a multiple of four).
#if defined(__SSE2__)
void row_sides(float ex, float az, const float* centre_z, std::size_t count, float* out) {
  const __m128 x = _mm_set1_ps(ex), z = _mm_set1_ps(az);
  for (std::size_t r = 0; r < count; r += 4)
    _mm_storeu_ps(out + r, _mm_mul_ps(x, _mm_sub_ps(_mm_loadu_ps(centre_z + r), z)));
}
#else
void row_sides(float ex, float az, const float* centre_z, std::size_t count, float* out) {
  for (std::size_t r = 0; r < count; ++r) out[r] = ex * (centre_z[r] - az);
}
#endif

// A large floor into the cells whose centre lies inside it (inside_xz) or within half a cell's
// diagonal of an edge (segment_distance_sq_xz). The side tests are inside_xz's edge functions,
// (b - a).x (pz - a.z) - (b - a).z (px - a.x), with each product computed once per row or
// column, four rows at a time; the distance test runs only where the side test leaves it open.
// So every answer is the plain tests'. A column goes word by word (64 rows): the side tests, the
// distance tests of the open rows, then the runs of taken rows, a run going on into the next word.
void place_floor(const CollisionTriangle& t, const Box& box, std::int32_t cx0, std::int32_t cx1, std::int32_t cz0,
                 std::int32_t cz1, std::uint32_t id, Placement& p) {
  const Vec3 v[3] = {t.v0, t.v1, t.v2};
  const FloorEdges edges(v);
  const auto rows = static_cast<std::size_t>(std::int64_t{cz1} - cz0 + 1);
  const auto columns = static_cast<std::size_t>(std::int64_t{cx1} - cx0 + 1);
  const std::size_t stride = (rows + 3) & ~std::size_t{3}, words = (rows + 63) / 64;
  // Per row: the three side products, then the centre's z. The rows past the last, up to the
  // stride, are worked out too and never taken.
  p.sides.resize(4 * stride);
  float* const sides = p.sides.data();
  float* const centre_z = sides + 3 * stride;
  for (std::size_t r = 0; r < stride; ++r)
    centre_z[r] = (static_cast<float>(cz0 + static_cast<std::int32_t>(r)) + 0.5f) * collision_cell_size;
  float reach[3];
  for (int i = 0; i < 3; ++i) {
    reach[i] = side_reach(edges.ex[i], edges.ez[i], box);
    row_sides(edges.ex[i], edges.az[i], centre_z, stride, sides + i * stride);
  }
  ColumnSides column(reach);
  std::int32_t min_cz = cz1, max_cz = cz0, min_cx = cx1, max_cx = cx0;
  for (std::size_t c = 0; c < columns; ++c) {
    const std::int32_t cx = cx0 + static_cast<std::int32_t>(c);
    const float px = (static_cast<float>(cx) + 0.5f) * collision_cell_size;
    column.set_column(edges.ez, edges.ax, px);
    bool in_run = false, any = false;
    std::int32_t run_start = 0;
    auto close_run = [&](std::int32_t end) {
      p.blocks.push_back({cx, run_start, 1, static_cast<std::uint32_t>(end - run_start), id});
      p.cells += static_cast<std::size_t>(end - run_start);
      min_cz = std::min(min_cz, run_start), max_cz = std::max(max_cz, end - 1);
      in_run = false;
    };
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t in = 0, near = 0;
      const std::size_t end = std::min(stride, 64 * (w + 1));
      for (std::size_t r = 64 * w; r < end; r += 4) {
        const RowBits bits = row_bits(sides, stride, r, column);
        in |= std::uint64_t{bits.inside} << (r % 64);
        near |= std::uint64_t{bits.open} << (r % 64);
      }
      const std::uint64_t valid = rows >= 64 * (w + 1) ? ~std::uint64_t{0} : (std::uint64_t{1} << (rows % 64)) - 1;
      std::uint64_t taken = in & valid;
      // An open row outside the floor is taken when it is near any edge, as the plain test has
      // it; rows that no edge leaves open are near none.
      for (std::uint64_t left = near & valid & ~taken; left != 0; left &= left - 1) {
        const int b = std::countr_zero(left);
        const bool close = near_an_edge(edges, px, centre_z[64 * w + static_cast<std::size_t>(b)]);
        taken |= std::uint64_t{close} << b;  // no branch on the answer, so that the tests overlap
      }
      if (taken == 0 && !in_run) continue;
      any = true;
      // The runs of taken rows, the first going on from the word before.
      const auto base = cz0 + static_cast<std::int32_t>(64 * w);
      int at = 0;
      while (at < 64) {
        const std::uint64_t rest = (in_run ? ~taken : taken) >> at;
        if (rest == 0) break;
        at += std::countr_zero(rest);
        if (in_run) {
          close_run(base + at);
        } else {
          run_start = base + at, in_run = true;
        }
      }
    }
    if (in_run) close_run(cz1 + 1);
    if (any) min_cx = std::min(min_cx, cx), max_cx = std::max(max_cx, cx);
  }
  if (min_cx <= max_cx) p.extend(min_cx, max_cx, min_cz, max_cz);
}

// Places one triangle; false when it belongs in the wide list. A large triangle is placed only
// while the named cells stay within `budget`, so that a section of many huge triangles costs
// cells in proportion to its triangle count, not to their size.
bool place_triangle(const CollisionTriangle& t, const Box& box, std::uint32_t id, Placement& p, std::size_t budget) {
  for (float v : {box.min_x, box.max_x, box.min_z, box.max_z})
    if (!(std::fabs(v) < max_grid_coordinate)) return false;
  // Within 2^31 m, cell_of's saturation never applies, and the floor is the truncation moved down
  // when it lies above (exact: a float of 2^24 or more is a whole number, and below that the
  // truncation converts back exactly).
  auto cell = [](float v) {
    const float x = v / collision_cell_size;
    const auto truncated = static_cast<std::int32_t>(x);
    return static_cast<float>(truncated) > x ? truncated - 1 : truncated;
  };
  const std::int32_t cx0 = cell(box.min_x), cx1 = cell(box.max_x), cz0 = cell(box.min_z), cz1 = cell(box.max_z);
  const std::int64_t cells = (std::int64_t{cx1} - cx0 + 1) * (std::int64_t{cz1} - cz0 + 1);
  if (cells <= small_triangle_cells) {
    p.add(cx0, cx1, cz0, cz1, id);
    p.named += static_cast<std::size_t>(cells);
    return true;
  }
  if (t.kind != TriangleKind::Floor) return place_line(t, id, p, budget);
  if (cells > max_floor_cells || p.named + static_cast<std::size_t>(cells) > budget) return false;
  const std::size_t before = p.cells;
  place_floor(t, box, cx0, cx1, cz0, cz1, id, p);
  p.named += p.cells - before;
  return true;
}

// The dense table's extent: cell (cx, cz) has index (cx - origin x) rows + (cz - origin z).
struct CellTable {
  std::int32_t origin_x, origin_z;
  std::size_t rows;
  std::size_t first_cell(const CellBlock& block) const {
    return static_cast<std::size_t>((std::int64_t{block.cx} - origin_x) * static_cast<std::int64_t>(rows) +
                                    (block.cz - origin_z));
  }
};

// Appends each block's triangle to its cells, in block order: `ends` holds each cell's next free
// place and is moved on; three entries beyond the last cell may be read.
void fill_cells(std::span<const CellBlock> blocks, const CellTable& table, std::uint32_t* ends, std::uint32_t* items) {
  const std::size_t rows = table.rows;
#if defined(__SSE2__)
  // One load and one store of four cells' ends instead of four each; a run's last one to three
  // cells move only their own ends.
  alignas(16) static constexpr std::uint32_t steps[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 1, 0}};
  const __m128i one = _mm_set1_epi32(1);
  for (const CellBlock& block : blocks) {
    std::uint32_t* column = ends + table.first_cell(block);
    const std::uint32_t triangle = block.triangle;
    for (std::uint32_t j = 0; j < block.columns; ++j, column += rows) {
      std::uint32_t* cell = column;
      std::uint32_t* const end = column + block.rows;
      for (; end - cell >= 4; cell += 4) {
        const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), _mm_add_epi32(at, one));
        items[_mm_cvtsi128_si32(at)] = triangle;
        items[_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 1))] = triangle;
        items[_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 2))] = triangle;
        items[_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 3))] = triangle;
      }
      const auto left = static_cast<int>(end - cell);
      if (left == 0) continue;
      const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell),
                       _mm_add_epi32(at, _mm_load_si128(reinterpret_cast<const __m128i*>(steps[left]))));
      items[_mm_cvtsi128_si32(at)] = triangle;
      if (left > 1) items[_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 1))] = triangle;
      if (left > 2) items[_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 2))] = triangle;
    }
  }
#else
  for (const CellBlock& block : blocks) {
    std::uint32_t* column = ends + table.first_cell(block);
    for (std::uint32_t j = 0; j < block.columns; ++j, column += rows)
      for (std::uint32_t* cell = column; cell != column + block.rows; ++cell) items[(*cell)++] = block.triangle;
  }
#endif
}

}  // namespace

TileCollision build_triangle_grid(std::vector<CollisionTriangle> triangles) {
  TileCollision c;
  const float inf = std::numeric_limits<float>::infinity();
  c.bounds = {inf, inf, -inf, -inf};
  c.sphere = {0, 0, 0, inf};
  const std::size_t budget = std::max<std::size_t>(min_cell_item_budget, cell_items_per_triangle * triangles.size());
  Placement p;
  p.blocks.reserve(2 * triangles.size());
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const CollisionTriangle& t = triangles[i];
    const Box box = box_of(t);
    // The bounds are never NaN, so std::min and std::max pass over a NaN box as core::fmin does.
    c.bounds[0] = std::min(c.bounds[0], box.min_x);
    c.bounds[1] = std::min(c.bounds[1], box.min_z);
    c.bounds[2] = std::max(c.bounds[2], box.max_x);
    c.bounds[3] = std::max(c.bounds[3], box.max_z);
    if (!place_triangle(t, box, static_cast<std::uint32_t>(i), p, budget))
      c.wide_items.push_back(static_cast<std::uint32_t>(i));
  }
  c.triangles = std::move(triangles);
  if (p.blocks.empty()) {
    build_coarse_levels(c, 1);
    return c;
  }

  const std::int64_t columns = std::int64_t{p.max_cx} - p.min_cx + 1;
  const std::int64_t rows = std::int64_t{p.max_cz} - p.min_cz + 1;
  const std::int64_t cap =
      std::max<std::int64_t>(4096, grid_cells_per_triangle * static_cast<std::int64_t>(c.triangles.size()));
  if (columns * rows > cap) {
    // Scattered far apart: no grid, every triangle tested by every query.
    c.wide_items.resize(c.triangles.size());
    for (std::size_t i = 0; i < c.triangles.size(); ++i) c.wide_items[i] = static_cast<std::uint32_t>(i);
    build_coarse_levels(c, 0);
    return c;
  }
  build_coarse_levels(c, 1);
  c.origin_cell_x = p.min_cx;
  c.origin_cell_z = p.min_cz;
  c.columns = static_cast<std::int32_t>(columns);
  c.rows = static_cast<std::int32_t>(rows);
  // Counting sort. A block's column is a run of cells one after the other in the table, so its
  // counts go in as +1 at the run's first cell and -1 after its last; summed, they give each
  // cell's count, and summed again each cell's start, kept one place up (cell k's at
  // cell_starts[k + 1]) so that filling in block order moves each to its cell's end, which is
  // the next cell's start. Blocks come in triangle order: each cell lists its triangles ascending.
  // The fill moves the ends of four cells at a time, so the table has three more entries while
  // it runs (read and written back unchanged).
  const std::size_t cells = static_cast<std::size_t>(columns * rows);
  c.cell_starts.assign(cells + 4, 0);
  std::uint32_t* const starts = c.cell_starts.data();
  const CellTable table{p.min_cx, p.min_cz, static_cast<std::size_t>(rows)};
  for (const CellBlock& block : p.blocks) {
    std::uint32_t* column = starts + table.first_cell(block);
    for (std::uint32_t j = 0; j < block.columns; ++j, column += rows) {
      ++column[0];
      --column[block.rows];  // wraps below zero until summed
    }
  }
  std::uint32_t count = 0, start = 0, change = starts[0];
  starts[0] = 0;
  for (std::size_t k = 0; k < cells; ++k) {
    count += change;
    change = starts[k + 1];
    starts[k + 1] = start;
    start += count;
  }
  c.cell_items.resize(p.cells);
  fill_cells(p.blocks, table, starts + 1, c.cell_items.data());
  c.cell_starts.resize(cells + 1);
  return c;
}

void replace_box_parts(TileCollision& collision, std::span<const BoxPartUpdate> updates) {
  if (updates.empty()) return;
  std::vector<CollisionTriangle> kept;
  kept.reserve(collision.triangles.size());
  for (const CollisionTriangle& t : collision.triangles) {
    const bool replaced = std::any_of(updates.begin(), updates.end(),
                                      [&](const BoxPartUpdate& u) { return u.part_id == t.part_id; });
    if (!replaced) kept.push_back(t);
  }
  for (const BoxPartUpdate& u : updates)
    if (u.box.present & 1) append_box_sides(u.box, u.part_id, kept);
  TileCollision grid = build_triangle_grid(std::move(kept));
  collision.triangles = std::move(grid.triangles);
  collision.cell_starts = std::move(grid.cell_starts);
  collision.cell_items = std::move(grid.cell_items);
  collision.wide_items = std::move(grid.wide_items);
  collision.coarse_items = std::move(grid.coarse_items);
  collision.coarse_cells = std::move(grid.coarse_cells);
  collision.coarse_directions = std::move(grid.coarse_directions);
  collision.coarse_level_starts = grid.coarse_level_starts;
  collision.coarse_level_boxes = grid.coarse_level_boxes;
  collision.unplaced_items = std::move(grid.unplaced_items);
  collision.coarse_origin_x = grid.coarse_origin_x;
  collision.coarse_origin_z = grid.coarse_origin_z;
  collision.origin_cell_x = grid.origin_cell_x;
  collision.origin_cell_z = grid.origin_cell_z;
  collision.columns = grid.columns;
  collision.rows = grid.rows;
  collision.bounds = grid.bounds;
}

void shift_tile_collision(TileCollision& c, const Vec3& shift) {
  for (CollisionTriangle& t : c.triangles)
    for (Vec3* v : {&t.v0, &t.v1, &t.v2}) {
      v->x -= shift.x;
      v->z -= shift.z;
    }
  c.bounds[0] -= shift.x;
  c.bounds[1] -= shift.z;
  c.bounds[2] -= shift.x;
  c.bounds[3] -= shift.z;
  c.sphere[0] -= shift.x;
  c.sphere[2] -= shift.z;
  for (StairsQuad& q : c.stairs)
    for (Vec3& v : q.corners) {
      v.x -= shift.x;
      v.z -= shift.z;
    }
  for (PortalVolume& p : c.portals) {
    for (Vec3& v : p.vertices) {
      v.x -= shift.x;
      v.z -= shift.z;
    }
    p.centre.x -= shift.x;
    p.centre.z -= shift.z;
  }
  c.coarse_origin_x -= shift.x;
  c.coarse_origin_z -= shift.z;
  c.origin_cell_x -= core::saturate_cast<std::int32_t>(shift.x * 0.25f);
  c.origin_cell_z -= core::saturate_cast<std::int32_t>(shift.z * 0.25f);
}

}  // namespace brenvik::sim
