/*
 * Finds the sections near a point through a uniform grid over x and z. Building gives each entry a
 * ref, which is its position in the input, and lists it in the cells its bounds touch; sections
 * too large for that go into a separate list that is part of each query on a built grid. A query
 * collects the refs of the cells around the point without testing the bounds, so its result is a
 * list of candidates. A second table, sorted by section number, finds refs without the grid and
 * also covers sections that have no triangles.
 */
#include "brenvik/sim/tile_index/tile_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"

namespace brenvik::sim {

// Refs stay in the inline array until it is full, then all of them move to the heap. A non-empty
// heap_ marks that state, and count_ is no longer used from then on.
void RefList::push_back(std::uint32_t ref) {
  if (heap_.empty() && count_ < inline_.size()) {
    inline_[count_++] = ref;
    return;
  }
  if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + count_);
  heap_.push_back(ref);
}

void RefList::sort_unique() {
  std::uint32_t* first = data();
  std::uint32_t* last = first + size();
  // Short lists use a plain insertion sort, longer ones std::sort; the result is the same.
  if (size() <= 20) {
    for (std::uint32_t* i = first + 1; i < last; ++i)
      for (std::uint32_t* j = i; j > first && *(j - 1) > *j; --j) std::swap(*(j - 1), *j);
  } else {
    std::sort(first, last);
  }
  const std::size_t kept = static_cast<std::size_t>(std::unique(first, last) - first);
  if (heap_.empty())
    count_ = kept;
  else
    heap_.resize(kept);
}

// Coordinates outside the grid fall into the border cells. With origin 0, cell size 32 and 10
// columns, 100 gives column 3, -5 gives 0 and 1000 gives 9. The grid needs at least one column and
// row, since std::clamp requires an ordered range.
CellRange tile_index_cell_range(const TileIndex& index, float x0, float z0, float x1, float z1) {
  auto cell = [&](float v, float origin, std::int32_t limit) {
    const std::int32_t c = core::saturate_cast<std::int32_t>(std::floor((v - origin) / index.cell_size));
    return std::clamp(c, 0, limit - 1);
  };
  return {cell(x0, index.min_x, index.columns), cell(z0, index.min_z, index.rows), cell(x1, index.min_x, index.columns),
          cell(z1, index.min_z, index.rows)};
}

TileIndex build_tile_index(std::span<const TileIndexEntry> entries) {
  TileIndex index;
  struct Remembered {
    std::uint32_t ref;
    std::array<float, 4> bounds;
  };
  std::vector<Remembered> remembered;
  for (const TileIndexEntry& e : entries) {
    const auto ref = static_cast<std::uint32_t>(index.refs.size());
    index.refs.push_back({e.group, e.position});
    index.by_section.push_back({e.section_number, ref});
    if (e.has_triangles) remembered.push_back({ref, e.bounds});
  }
  // tile_index_sections relies on this order by section number, then ref.
  std::sort(index.by_section.begin(), index.by_section.end());
  // With no triangles anywhere no grid is built, and queries rely on columns staying 0.
  if (remembered.empty()) return index;

  const float inf = std::numeric_limits<float>::infinity();
  float min_x = inf, min_z = inf, max_x = -inf, max_z = -inf;
  std::vector<char> wide(remembered.size(), 0);
  std::size_t ordinary = 0;
  for (std::size_t k = 0; k < remembered.size(); ++k) {
    const auto& b = remembered[k].bounds;
    // Written as a negated test so that NaN bounds also count as wide and stay out of the extent.
    if (!(b[2] - b[0] <= max_indexed_span && b[3] - b[1] <= max_indexed_span)) {
      wide[k] = 1;
      continue;
    }
    ++ordinary;
    min_x = core::fmin(min_x, b[0]);
    min_z = core::fmin(min_z, b[1]);
    max_x = core::fmax(max_x, b[2]);
    max_z = core::fmax(max_z, b[3]);
  }
  if (ordinary == 0) min_x = min_z = max_x = max_z = 0;  // one cell; every query returns the wide refs
  const float ex = max_x - min_x, ez = max_z - min_z;
  float sx = ex / 1024.0f;
  if (sx != sx) sx = 32.0f;
  // Cells are at least 32 m. A width of 65536 m needs 64 m cells, which gives 1024 steps and 1025
  // columns.
  index.cell_size = core::fmax(core::fmax(sx, 32.0f), ez / 1024.0f);
  // Sections far apart widen the cells so that the grid stays within its share per section.
  const double cap = static_cast<double>(std::max<std::int64_t>(4096, index_cells_per_section * std::int64_t(ordinary)));
  // For 10000 by 10000 m and a cap of 4096 cells the size grows to 156.25 m, so each side has 65
  // cells.
  index.cell_size = core::fmax(index.cell_size, static_cast<float>(std::sqrt(double(ex) * double(ez) / cap)));
  index.min_x = min_x;
  index.min_z = min_z;
  // The cell size keeps each side at 1025 cells; a non-finite extent gives one cell.
  index.columns = std::clamp(core::saturate_cast<std::int32_t>(std::floor(ex / index.cell_size)), 0, 1024) + 1;
  index.rows = std::clamp(core::saturate_cast<std::int32_t>(std::floor(ez / index.cell_size)), 0, 1024) + 1;

  const std::size_t cells = static_cast<std::size_t>(index.columns) * static_cast<std::size_t>(index.rows);
  // The count of cell j is kept at j + 1, so the running sum turns it into start offsets: counts
  // 2, 0, 3 become 0, 2, 2, 5.
  std::vector<std::uint32_t> count(cells + 1, 0);
  for (std::size_t k = 0; k < remembered.size(); ++k) {
    if (wide[k]) {
      index.wide_refs.push_back(remembered[k].ref);
      continue;
    }
    const auto& b = remembered[k].bounds;
    const CellRange r = tile_index_cell_range(index, b[0], b[1], b[2], b[3]);
    const std::int64_t span = (std::int64_t{r.col1} - r.col0 + 1) * (std::int64_t{r.row1} - r.row0 + 1);
    if (span >= wide_section_cells) {
      index.wide_refs.push_back(remembered[k].ref);
      // Marked so that the filling pass skips it as well; both passes must agree or the items
      // would not fit their cells.
      wide[k] = 1;
      continue;
    }
    for (std::int32_t col = r.col0; col <= r.col1; ++col)
      for (std::int32_t row = r.row0; row <= r.row1; ++row) ++count[std::size_t(col) * index.rows + row + 1];
  }
  for (std::size_t j = 0; j < cells; ++j) count[j + 1] += count[j];
  index.cell_starts = count;
  index.cell_items.resize(count[cells]);
  // Next free slot of each cell, kept apart so that cell_starts stays intact.
  std::vector<std::uint32_t> cursor(count.begin(), count.end() - 1);
  // Going through the sections in ref order again leaves the refs of a cell ascending and without
  // repeats.
  for (std::size_t k = 0; k < remembered.size(); ++k) {
    if (wide[k]) continue;
    const auto& b = remembered[k].bounds;
    const CellRange r = tile_index_cell_range(index, b[0], b[1], b[2], b[3]);
    for (std::int32_t col = r.col0; col <= r.col1; ++col)
      for (std::int32_t row = r.row0; row <= r.row1; ++row)
        index.cell_items[cursor[std::size_t(col) * index.rows + row]++] = remembered[k].ref;
  }
  return index;
}

RefList tile_index_query(const TileIndex& index, float x, float z, float r) {
  RefList out;
  if (index.columns == 0) return out;
  // fmin and fmax keep the range ordered even for a negative r.
  const float x0 = core::fmin(x - r, x + r), x1 = core::fmax(x - r, x + r);
  const float z0 = core::fmin(z - r, z + r), z1 = core::fmax(z - r, z + r);
  const CellRange range = tile_index_cell_range(index, x0, z0, x1, z1);
  for (std::uint32_t ref : index.wide_refs) out.push_back(ref);
  for (std::int32_t col = range.col0; col <= range.col1; ++col)
    for (std::int32_t row = range.row0; row <= range.row1; ++row) {
      const std::size_t cell = std::size_t(col) * index.rows + row;
      for (std::uint32_t k = index.cell_starts[cell]; k < index.cell_starts[cell + 1]; ++k)
        out.push_back(index.cell_items[k]);
    }
  // A section can appear in several cells, so more than one cell needs sorting and removal of
  // repeats, as does a mix with wide refs. A single cell alone is already in order.
  const bool several = range.col1 > range.col0 || range.row1 > range.row0;
  if (several || !index.wide_refs.empty()) out.sort_unique();
  return out;
}

// Returns a view into by_section, empty for an unknown number, that is valid only while the index
// is unchanged. Searching with ref 0 lands on the first pair of the section, as no ref is smaller.
std::span<const std::array<std::uint32_t, 2>> tile_index_sections(const TileIndex& index, std::uint32_t section) {
  const auto lo = std::lower_bound(index.by_section.begin(), index.by_section.end(),
                                   std::array<std::uint32_t, 2>{section, 0});
  auto hi = lo;
  while (hi != index.by_section.end() && (*hi)[0] == section) ++hi;
  return {lo, hi};
}

}  // namespace brenvik::sim
