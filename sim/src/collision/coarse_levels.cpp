// The coarse levels over a section's wide triangles: each filed under the direction along which
// its footprint is thinnest, in the cells its footprint meets at the finest level where they are
// few, found by a separating-axis test against each cell's square.

#include "coarse_levels.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <tuple>
#include <utility>

#include "brenvik/core/num.hpp"
#include "geometry.hpp"

namespace brenvik::sim {
namespace {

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
    // The stored edge rounds down and the upper edge up, and the thickness class covers the
    // range between the two stored floats: far from the origin a float's step exceeds the
    // thinnest class, so a class taken from the exact thickness would miss the upper edge.
    item.low = std::nextafter(static_cast<float>(lo), -INFINITY);
    const float high = std::nextafter(static_cast<float>(lo + thin), INFINITY);
    int exponent = 0;
    std::frexp((double(high) - double(item.low)) * 1.0001 + 1e-3, &exponent);  // range < 2^exponent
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

}  // namespace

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

}  // namespace brenvik::sim
