// Bucketing of a section's triangles into 4 m cells. Small triangles go into every cell of their
// box; larger walls and barriers along their longest edge; larger floors into the cells whose
// centre they cover. Whatever would not fit a bounded table, or would take more cells than the
// section's triangle count allows, is kept in the wide list.

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "brenvik/core/num.hpp"
#include "brenvik/sim/collision/tile_collision.hpp"
#include "box_sides.hpp"
#include "geometry.hpp"

namespace brenvik::sim {
namespace {

struct CellItem {
  std::int32_t cx, cz;
  std::uint32_t triangle;
};

std::int32_t cell_of(float v) { return core::saturate_cast<std::int32_t>(std::floor(v / collision_cell_size)); }

// Places one triangle; false when it belongs in the wide list. A large triangle is placed only
// while the items stay within `budget`, so that a section of many huge triangles costs cells in
// proportion to its triangle count, not to their size.
bool place_triangle(const CollisionTriangle& t, std::uint32_t id, std::vector<CellItem>& items, std::size_t budget) {
  const float min_x = core::fmin(core::fmin(t.v0.x, t.v1.x), t.v2.x);
  const float max_x = core::fmax(core::fmax(t.v0.x, t.v1.x), t.v2.x);
  const float min_z = core::fmin(core::fmin(t.v0.z, t.v1.z), t.v2.z);
  const float max_z = core::fmax(core::fmax(t.v0.z, t.v1.z), t.v2.z);
  for (float v : {min_x, max_x, min_z, max_z})
    if (!(std::fabs(v) < max_grid_coordinate)) return false;
  const std::int32_t cx0 = cell_of(min_x), cx1 = cell_of(max_x), cz0 = cell_of(min_z), cz1 = cell_of(max_z);
  const std::int64_t cells = (std::int64_t{cx1} - cx0 + 1) * (std::int64_t{cz1} - cz0 + 1);
  if (cells <= small_triangle_cells) {
    for (std::int32_t cx = cx0; cx <= cx1; ++cx)
      for (std::int32_t cz = cz0; cz <= cz1; ++cz) items.push_back({cx, cz, id});
    return true;
  }
  if (t.kind != TriangleKind::Floor) {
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
    if (items.size() + static_cast<std::size_t>(steps + 1) * 9 > budget) return false;
    for (std::int64_t k = 0; k <= steps; ++k) {
      const float s = static_cast<float>(k) / static_cast<float>(steps);
      const std::int32_t cx = cell_of(a.x + (b.x - a.x) * s), cz = cell_of(a.z + (b.z - a.z) * s);
      for (std::int32_t dx = -1; dx <= 1; ++dx)
        for (std::int32_t dz = -1; dz <= 1; ++dz) items.push_back({cx + dx, cz + dz, id});
    }
    return true;
  }
  if (cells > max_floor_cells || items.size() + static_cast<std::size_t>(cells) > budget) return false;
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

float coarse_cell_size(int level) { return collision_cell_size * static_cast<float>(std::int64_t{1} << (4 * level)); }

// The normal of a triangle's longest X-Z edge, pointing to +x (or +z), unit; zero for a point.
std::array<double, 2> edge_normal(const CollisionTriangle& t) {
  const Vec3 v[3] = {t.v0, t.v1, t.v2};
  double ex = 0, ez = 0, best = -1;
  for (int e = 0; e < 3; ++e) {
    const double dx = double(v[(e + 1) % 3].x) - v[e].x, dz = double(v[(e + 1) % 3].z) - v[e].z;
    if (dx * dx + dz * dz > best) best = dx * dx + dz * dz, ex = dx, ez = dz;
  }
  double nx = -ez, nz = ex;
  const double length = std::sqrt(nx * nx + nz * nz);
  if (!(length > 0)) return {0, 0};
  if (nx < 0 || (nx == 0 && nz < 0)) nx = -nx, nz = -nz;
  return {nx / length, nz / length};
}

// The bin of a normal's angle in [0, pi), 65,536 bins.
std::uint32_t direction_bin(const std::array<double, 2>& n) {
  const double angle = std::atan2(n[1], n[0]) + 1.5707963267948966;  // [0, pi]
  return std::min<std::uint32_t>(65535, static_cast<std::uint32_t>(angle / 3.141592653589793 * 65536));
}

// The directions of the coarse items: x, z, x + z, x - z, then the normal shared by at least
// coarse_direction_members wide triangles within one bin (the first one's), most members first.
void choose_coarse_directions(TileCollision& c) {
  c.coarse_directions = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bins;  // bin, triangle
  for (const std::uint32_t i : c.wide_items) {
    const auto n = edge_normal(c.triangles[i]);
    if (n[0] != 0 || n[1] != 0) bins.push_back({direction_bin(n), i});
  }
  std::sort(bins.begin(), bins.end());
  std::vector<std::pair<std::size_t, std::uint32_t>> shared;  // members (negated order), first triangle
  for (std::size_t k = 0; k < bins.size();) {
    std::size_t end = k;
    while (end < bins.size() && bins[end].first == bins[k].first) ++end;
    if (end - k >= coarse_direction_members) shared.push_back({end - k, bins[k].second});
    k = end;
  }
  std::stable_sort(shared.begin(), shared.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t k = 0; k < shared.size() && c.coarse_directions.size() < 255; ++k) {
    const auto n = edge_normal(c.triangles[shared[k].second]);
    c.coarse_directions.push_back({static_cast<float>(n[0]), static_cast<float>(n[1])});
  }
}

// A coarse item before sorting, with its level, cell, direction and thickness class.
struct PlacedItem {
  std::uint8_t level, axis, thickness;
  std::int32_t cx, cz;
  CoarseItem item;
};

// Puts a wide triangle into the cells its footprint meets at the finest level from `first` on
// at which they number at most max_coarse_cells, each cell's square widened by a sixteenth so
// that the rounding of a shifted query cannot miss it. False when no level fits (coordinates too
// large). The coarsest level always fits a triangle below max_grid_coordinate.
bool place_coarse(const CollisionTriangle& t, std::uint32_t id, int first,
                  std::span<const std::array<float, 2>> directions, std::vector<PlacedItem>& out,
                  std::array<std::array<float, 4>, coarse_levels>& level_boxes) {
  const float min_x = core::fmin(core::fmin(t.v0.x, t.v1.x), t.v2.x);
  const float max_x = core::fmax(core::fmax(t.v0.x, t.v1.x), t.v2.x);
  const float min_z = core::fmin(core::fmin(t.v0.z, t.v1.z), t.v2.z);
  const float max_z = core::fmax(core::fmax(t.v0.z, t.v1.z), t.v2.z);
  for (float v : {min_x, max_x, min_z, max_z})
    if (!(std::fabs(v) < max_grid_coordinate)) return false;
  // The direction along which the footprint is thinnest (compared per unit length): one of the
  // four fixed ones or one shared by triangles in line with this one's longest edge.
  CoarseItem item;
  item.triangle = id;
  std::uint8_t item_axis = 0, item_thickness = 0;
  double best = INFINITY;
  const std::uint32_t own_bin = direction_bin(edge_normal(t));
  for (std::size_t axis = 0; axis < directions.size(); ++axis) {
    const auto& n = directions[axis];
    if (axis >= 4 && direction_bin({n[0], n[1]}) != own_bin) continue;
    const double p0 = n[0] * double(t.v0.x) + n[1] * double(t.v0.z), p1 = n[0] * double(t.v1.x) + n[1] * double(t.v1.z),
                 p2 = n[0] * double(t.v2.x) + n[1] * double(t.v2.z);
    const double lo = std::min({p0, p1, p2}), thin = std::max({p0, p1, p2}) - lo;
    const double scaled = thin / std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1]);
    if (!(scaled < best)) continue;
    best = scaled;
    item_axis = static_cast<std::uint8_t>(axis);
    // The stored edge rounds down and the thickness up, so the item's range holds the footprint.
    item.low = std::nextafter(static_cast<float>(lo), -INFINITY);
    int exponent = 0;
    std::frexp(static_cast<float>(thin) * 1.0001f + 1e-3f, &exponent);  // thin < 2^exponent
    item_thickness = static_cast<std::uint8_t>(std::clamp(exponent + 4, 0, 63));
  }
  std::array<std::pair<std::int32_t, std::int32_t>, max_coarse_cells> met{};
  for (int level = first; level < coarse_levels; ++level) {
    const float size = coarse_cell_size(level);
    const auto cell = [&](float v) { return static_cast<std::int32_t>(std::floor(v / size)); };
    const std::int32_t cx0 = cell(min_x), cx1 = cell(max_x), cz0 = cell(min_z), cz1 = cell(max_z);
    // A footprint meeting few cells has a box of few cells along its thin side.
    if ((std::int64_t{cx1} - cx0 + 1) * (std::int64_t{cz1} - cz0 + 1) > 4 * max_coarse_cells * max_coarse_cells) continue;
    const float pad = size / 16.0f;
    std::size_t count = 0;
    for (std::int32_t cx = cx0 - 1; cx <= cx1 + 1 && count <= met.size(); ++cx)
      for (std::int32_t cz = cz0 - 1; cz <= cz1 + 1 && count <= met.size(); ++cz) {
        const float x0 = static_cast<float>(cx) * size, z0 = static_cast<float>(cz) * size;
        if (!footprint_meets_box(t.v0, t.v1, t.v2, x0 - pad, z0 - pad, x0 + size + pad, z0 + size + pad)) continue;
        if (count < met.size()) met[count] = {cx, cz};
        ++count;
      }
    if (count > met.size()) continue;
    for (std::size_t k = 0; k < count; ++k)
      out.push_back({static_cast<std::uint8_t>(level), item_axis, item_thickness, met[k].first, met[k].second, item});
    auto& box = level_boxes[level];
    box = {std::min(box[0], min_x), std::min(box[1], min_z), std::max(box[2], max_x), std::max(box[3], max_z)};
    return true;
  }
  return false;
}

// The coarse levels over the wide triangles (levels from `first` on), and the rest unplaced.
void build_coarse_levels(TileCollision& c, int first) {
  c.coarse_items.clear();
  c.coarse_cells.clear();
  c.unplaced_items.clear();
  c.coarse_origin_x = c.coarse_origin_z = 0;
  for (auto& box : c.coarse_level_boxes) box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  choose_coarse_directions(c);
  std::vector<PlacedItem> placed;
  for (const std::uint32_t i : c.wide_items)
    if (!place_coarse(c.triangles[i], i, first, c.coarse_directions, placed, c.coarse_level_boxes))
      c.unplaced_items.push_back(i);
  std::sort(placed.begin(), placed.end(), [](const PlacedItem& a, const PlacedItem& b) {
    return std::tie(a.level, a.cx, a.cz, a.axis, a.thickness, a.item.low, a.item.triangle) <
           std::tie(b.level, b.cx, b.cz, b.axis, b.thickness, b.item.low, b.item.triangle);
  });
  c.coarse_items.reserve(placed.size());
  for (std::size_t k = 0; k < placed.size(); ++k) {
    const PlacedItem& p = placed[k];
    const auto run = [](const PlacedItem& i) { return std::tie(i.level, i.cx, i.cz, i.axis, i.thickness); };
    if (k == 0 || run(p) != run(placed[k - 1]))
      c.coarse_cells.push_back({p.level, p.axis, p.thickness, p.cx, p.cz, static_cast<std::uint32_t>(k)});
    c.coarse_items.push_back(p.item);
  }
  for (int level = 0; level <= coarse_levels; ++level)
    c.coarse_level_starts[level] = static_cast<std::uint32_t>(
        std::lower_bound(c.coarse_cells.begin(), c.coarse_cells.end(), level,
                         [](const CoarseCell& cell, int l) { return cell.level < l; }) -
        c.coarse_cells.begin());
  c.coarse_cells.push_back({coarse_levels, 0, 0, 0, 0, static_cast<std::uint32_t>(c.coarse_items.size())});
}

}  // namespace

TileCollision build_triangle_grid(std::vector<CollisionTriangle> triangles) {
  TileCollision c;
  const float inf = std::numeric_limits<float>::infinity();
  c.bounds = {inf, inf, -inf, -inf};
  c.sphere = {0, 0, 0, inf};
  std::vector<CellItem> items;
  const std::size_t budget = std::max<std::size_t>(min_cell_item_budget, cell_items_per_triangle * triangles.size());
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const CollisionTriangle& t = triangles[i];
    for (const Vec3& v : {t.v0, t.v1, t.v2}) {
      c.bounds[0] = core::fmin(c.bounds[0], v.x);
      c.bounds[1] = core::fmin(c.bounds[1], v.z);
      c.bounds[2] = core::fmax(c.bounds[2], v.x);
      c.bounds[3] = core::fmax(c.bounds[3], v.z);
    }
    if (!place_triangle(t, static_cast<std::uint32_t>(i), items, budget)) c.wide_items.push_back(static_cast<std::uint32_t>(i));
  }
  c.triangles = std::move(triangles);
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
  if (columns * rows > cap) {
    // Scattered far apart: no grid, every triangle tested by every query.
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
  // A stable counting sort by cell: the items were made in triangle order, so each cell lists its
  // triangles ascending, a triangle's repeats in one cell side by side.
  auto cell_of_item = [&](const CellItem& item) {
    return static_cast<std::size_t>((std::int64_t{item.cx} - min_cx) * rows + (item.cz - min_cz));
  };
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(columns * rows) + 1, 0);
  for (const CellItem& item : items) ++counts[cell_of_item(item) + 1];
  for (std::size_t k = 1; k < counts.size(); ++k) counts[k] += counts[k - 1];
  std::vector<std::uint32_t> sorted(items.size());
  std::vector<std::uint32_t> cursor(counts.begin(), counts.end() - 1);
  for (const CellItem& item : items) sorted[cursor[cell_of_item(item)]++] = item.triangle;
  c.cell_starts.assign(counts.size(), 0);
  c.cell_items.reserve(items.size());
  for (std::size_t k = 0; k + 1 < counts.size(); ++k) {
    c.cell_starts[k] = static_cast<std::uint32_t>(c.cell_items.size());
    for (std::uint32_t i = counts[k]; i < counts[k + 1]; ++i)
      if (i == counts[k] || sorted[i] != sorted[i - 1]) c.cell_items.push_back(sorted[i]);
  }
  c.cell_starts.back() = static_cast<std::uint32_t>(c.cell_items.size());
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
