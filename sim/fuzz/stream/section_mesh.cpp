// Tile files come from the disc or a mod: any bytes must parse into sections whose loaded
// collision has consistent, bounded cell tables, or fail to parse; a query over them never
// reads outside the tables.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <tuple>

#include "brenvik/sim/collision/tile_queries.hpp"
#include "brenvik/sim/stream/loaded_tile.hpp"

namespace {

using namespace brenvik::sim;

void check_grid(const TileCollision& c) {
  if (c.columns < 0 || c.rows < 0) std::abort();
  if (c.columns == 0) {
    if (!c.cell_starts.empty() || !c.cell_items.empty()) std::abort();
  } else {
    const auto cells = static_cast<std::uint64_t>(c.columns) * static_cast<std::uint64_t>(c.rows);
    // Bounded by the triangle count, not by how far apart the triangles lie.
    if (cells > std::max<std::uint64_t>(4096, grid_cells_per_triangle * c.triangles.size())) std::abort();
    if (c.cell_starts.size() != cells + 1 || c.cell_starts.back() != c.cell_items.size()) std::abort();
    for (std::size_t k = 0; k + 1 < c.cell_starts.size(); ++k) {
      if (c.cell_starts[k] > c.cell_starts[k + 1]) std::abort();
      for (std::uint32_t i = c.cell_starts[k]; i + 1 < c.cell_starts[k + 1]; ++i)
        if (c.cell_items[i] >= c.cell_items[i + 1]) std::abort();
    }
  }
  for (std::uint32_t t : c.cell_items)
    if (t >= c.triangles.size()) std::abort();
  for (std::size_t i = 0; i < c.wide_items.size(); ++i)
    if (c.wide_items[i] >= c.triangles.size() || (i > 0 && c.wide_items[i - 1] >= c.wide_items[i])) std::abort();
  // The coarse cells: a bounded number per wide triangle, the runs in order, each run's items in
  // order of lower edge.
  if (c.coarse_items.size() > std::size_t(max_coarse_cells) * c.wide_items.size()) std::abort();
  if (!c.coarse_items.empty() && (c.coarse_cells.empty() || c.coarse_cells.back().first != c.coarse_items.size()))
    std::abort();
  for (std::size_t k = 0; k + 1 < c.coarse_cells.size(); ++k) {
    const CoarseCell &run = c.coarse_cells[k], &next = c.coarse_cells[k + 1];
    if (run.first >= next.first || run.axis >= c.coarse_directions.size() ||
        std::tie(run.level, run.cx, run.cz, run.axis, run.thickness) >=
            std::tie(next.level, next.cx, next.cz, next.axis, next.thickness))
      std::abort();
    for (std::uint32_t i = run.first; i < next.first; ++i)
      if (c.coarse_items[i].triangle >= c.triangles.size() ||
          (i > run.first && c.coarse_items[i - 1].low > c.coarse_items[i].low))
        std::abort();
  }
  for (std::uint32_t t : c.unplaced_items)
    if (!std::binary_search(c.wide_items.begin(), c.wide_items.end(), t)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tile = brenvik::assets::parse_world_tile(std::span<const std::uint8_t>(data, size));
  if (!tile) return 0;
  for (const auto& section : tile->parts) {
    const auto result = load_section(*tile, section);
    if (!result) continue;
    const LoadedTile& loaded = *result;
    const TileCollision& c = loaded.collision;
    check_grid(c);
    if (loaded.placed_objects.size() + c.stairs.size() != c.part_disabled.size()) std::abort();
    const Vec3 centre{c.sphere[0], c.sphere[1], c.sphere[2]};
    std::vector<CollisionTriangle> near;
    tile_sphere_contacts(c, centre, 5, near);
    (void)tile_segment_cast(c, centre, {0, -1, 0}, 50, QueryIdFilter::open(), false);
    (void)tile_floor_height(c, centre, 1);
    (void)tile_stairs_height(c, centre);
    (void)tile_crosses_barrier(c, {centre.x - 5, 0, centre.z}, {centre.x + 5, 0, centre.z});
  }
  return 0;
}
