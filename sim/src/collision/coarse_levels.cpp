// The coarse levels over a section's wide triangles: each in the cells of the finest level that
// holds it in a few cells, found by a separating-axis test against each cell's square.

#include "coarse_levels.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "brenvik/core/num.hpp"

namespace brenvik::sim {
namespace {

float coarse_cell_size(int level) { return collision_cell_size * static_cast<float>(std::int64_t{1} << (4 * level)); }

// Whether the triangle's X-Z footprint meets the square, by separating axes: the square's two
// and the footprint's three edge normals (a footprint that is a point or a line still works).
bool meets_square(const CollisionTriangle& t, float x0, float z0, float x1, float z1) {
  const float min_x = core::fmin(core::fmin(t.v0.x, t.v1.x), t.v2.x);
  const float max_x = core::fmax(core::fmax(t.v0.x, t.v1.x), t.v2.x);
  const float min_z = core::fmin(core::fmin(t.v0.z, t.v1.z), t.v2.z);
  const float max_z = core::fmax(core::fmax(t.v0.z, t.v1.z), t.v2.z);
  if (max_x < x0 || min_x > x1 || max_z < z0 || min_z > z1) return false;
  const Vec3 v[3] = {t.v0, t.v1, t.v2};
  const float corners[4][2] = {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}};
  for (int e = 0; e < 3; ++e) {
    const Vec3 a = v[e], b = v[(e + 1) % 3];
    // Work in double: the corners may be thousands of kilometres from the edge.
    const double nx = double(b.z) - a.z, nz = double(a.x) - b.x;
    const double base = nx * a.x + nz * a.z;
    const double third = nx * v[(e + 2) % 3].x + nz * v[(e + 2) % 3].z;
    double lo = base, hi = base;
    lo = std::min(lo, third);
    hi = std::max(hi, third);
    double c_lo = INFINITY, c_hi = -INFINITY;
    for (const auto& c : corners) {
      const double p = nx * c[0] + nz * c[1];
      c_lo = std::min(c_lo, p);
      c_hi = std::max(c_hi, p);
    }
    if (c_hi < lo || c_lo > hi) return false;
  }
  return true;
}

// Puts a wide triangle into the cells of the finest level from `first` on at which its box
// covers at most max_coarse_cells cells, each cell's square widened by a sixteenth so that the
// rounding of a shifted query cannot miss it. False when no level fits (coordinates too large).
bool place_coarse(const CollisionTriangle& t, std::uint32_t id, int first, std::vector<CoarseItem>& out) {
  const float min_x = core::fmin(core::fmin(t.v0.x, t.v1.x), t.v2.x);
  const float max_x = core::fmax(core::fmax(t.v0.x, t.v1.x), t.v2.x);
  const float min_z = core::fmin(core::fmin(t.v0.z, t.v1.z), t.v2.z);
  const float max_z = core::fmax(core::fmax(t.v0.z, t.v1.z), t.v2.z);
  for (float v : {min_x, max_x, min_z, max_z})
    if (!(std::fabs(v) < max_grid_coordinate)) return false;
  for (int level = first; level < coarse_levels; ++level) {
    const float size = coarse_cell_size(level);
    const auto cell = [&](float v) { return static_cast<std::int32_t>(std::floor(v / size)); };
    const std::int32_t cx0 = cell(min_x), cx1 = cell(max_x), cz0 = cell(min_z), cz1 = cell(max_z);
    if ((std::int64_t{cx1} - cx0 + 1) * (std::int64_t{cz1} - cz0 + 1) > max_coarse_cells) continue;
    const float pad = size / 16.0f;
    CoarseItem item;
    item.level = static_cast<std::uint8_t>(level);
    item.box = {min_x, min_z, max_x, max_z};
    item.triangle = id;
    const float dx = max_x - min_x, dz = max_z - min_z;
    item.axis = dz < dx ? 1 : 0;
    const float thin = item.axis ? dz : dx;
    int exponent = 0;
    std::frexp(thin, &exponent);  // thin < 2^exponent
    item.thickness = static_cast<std::uint8_t>(std::clamp(exponent + 4, 0, 63));
    item.low = item.axis ? min_z : min_x;
    for (std::int32_t cx = cx0; cx <= cx1; ++cx)
      for (std::int32_t cz = cz0; cz <= cz1; ++cz) {
        const float x0 = static_cast<float>(cx) * size, z0 = static_cast<float>(cz) * size;
        if (!meets_square(t, x0 - pad, z0 - pad, x0 + size + pad, z0 + size + pad)) continue;
        item.cx = cx;
        item.cz = cz;
        out.push_back(item);
      }
    return true;
  }
  return false;
}

}  // namespace

void build_coarse_levels(TileCollision& c, int first) {
  c.coarse_items.clear();
  c.coarse_cells.clear();
  c.unplaced_items.clear();
  c.coarse_origin_x = c.coarse_origin_z = 0;
  for (const std::uint32_t i : c.wide_items)
    if (!place_coarse(c.triangles[i], i, first, c.coarse_items)) c.unplaced_items.push_back(i);
  std::sort(c.coarse_items.begin(), c.coarse_items.end(), [](const CoarseItem& a, const CoarseItem& b) {
    return std::tie(a.level, a.cx, a.cz, a.axis, a.thickness, a.low, a.triangle) <
           std::tie(b.level, b.cx, b.cz, b.axis, b.thickness, b.low, b.triangle);
  });
  c.coarse_cells.clear();
  for (std::size_t k = 0; k < c.coarse_items.size(); ++k) {
    const CoarseItem& item = c.coarse_items[k];
    if (k == 0 || item.level != c.coarse_items[k - 1].level || item.cx != c.coarse_items[k - 1].cx ||
        item.cz != c.coarse_items[k - 1].cz)
      c.coarse_cells.push_back({item.level, item.cx, item.cz, static_cast<std::uint32_t>(k)});
  }
  for (int level = 0; level <= coarse_levels; ++level)
    c.coarse_level_starts[level] = static_cast<std::uint32_t>(
        std::lower_bound(c.coarse_cells.begin(), c.coarse_cells.end(), level,
                         [](const CoarseCell& cell, int l) { return cell.level < l; }) -
        c.coarse_cells.begin());
  c.coarse_cells.push_back({coarse_levels, 0, 0, static_cast<std::uint32_t>(c.coarse_items.size())});
  for (auto& box : c.coarse_level_boxes) box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const CoarseItem& item : c.coarse_items) {
    auto& box = c.coarse_level_boxes[item.level];
    box = {std::min(box[0], item.box[0]), std::min(box[1], item.box[1]), std::max(box[2], item.box[2]),
           std::max(box[3], item.box[3])};
  }
}

}  // namespace brenvik::sim
