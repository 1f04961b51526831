/*
 * Finds a way between two nearby points by marking the collision triangles around them in a grid
 * of 0.25 m cells and searching that grid. find_local_path pulls a far goal in, runs search_once
 * with a small margin and, if the goal is not reached, once more with a larger one. Each try
 * builds its own grid, blocks cells, moves both ends to free cells, searches, and thins the result
 * to waypoints by line of sight. Blocking has to be finished before free cells are looked up,
 * because every later step reads the same grid.
 */
#include "brenvik/game/nav/local_path.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/nav/grid_search.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float max_reach = 28;           // m; a farther goal is searched at this distance
// Metres added around the box that holds both ends: the first try uses 5, the second 14, which
// leaves room for longer detours.
constexpr float margins[] = {5.0f, 14.0f};
constexpr float cells_per_metre = 4;
// Must stay the inverse of cells_per_metre: one turns metres into indices, the other turns indices
// back into metres.
constexpr float cell_size = 0.25f;
constexpr float clearance = 0.3f;         // m around every blocking triangle
constexpr float band_low = 0.45f, band_high = 1.8f;

// The cells along one axis from `lo` to `hi` (metres), computed in 64 bits and capped at what
// the largest extent (the reach plus both margins) needs.
std::int32_t axis_cells(float lo, float hi, float margin) {
  const double span = std::ceil((hi - lo) * cells_per_metre);
  const double cap = std::ceil((max_reach + 2.0 * margin) * cells_per_metre);
  const double n = span != span ? 0.0 : core::fclamp(span, 0.0, cap);  // NaN gives 0
  // The extra cell is there because cells are sample points at both ends of the axis. Ends 10 m
  // apart with a margin of 5 span 20 m, which gives 80 steps and 81 cells.
  return static_cast<std::int32_t>(n) + 1;
}

float cross2(float ax, float az, float bx, float bz) { return ax * bz - az * bx; }

float segment_distance2(float px, float pz, float ax, float az, float bx, float bz) {
  const float ex = bx - ax, ez = bz - az;
  const float l2 = ex * ex + ez * ez;
  float t = 0;
  // Clamping t keeps the nearest point on the segment; an edge of almost no length is treated as
  // the point a, which avoids dividing by zero.
  if (l2 > 1e-12f) t = core::fclamp(((px - ax) * ex + (pz - az) * ez) / l2, 0.0f, 1.0f);
  const float dx = px - (ax + t * ex), dz = pz - (az + t * ez);
  return dx * dx + dz * dz;
}

bool blocks_point(const WallContact& t, float px, float pz) {
  const auto& [a, b, c] = t.vertices;
  const float area2 = cross2(b.x - a.x, b.z - a.z, c.x - a.x, c.z - a.z);
  // An upright wall seen from above has almost no area, so the side tests would say nothing and
  // only the edge distances below decide. Both sign patterns count as inside because the triangle
  // may wind either way.
  if (std::abs(area2) > 1e-6f) {
    const float e0 = cross2(b.x - a.x, b.z - a.z, px - a.x, pz - a.z);
    const float e1 = cross2(c.x - b.x, c.z - b.z, px - b.x, pz - b.z);
    const float e2 = cross2(a.x - c.x, a.z - c.z, px - c.x, pz - c.z);
    if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) return true;
  }
  const float r2 = clearance * clearance;
  return segment_distance2(px, pz, a.x, a.z, b.x, b.z) < r2 || segment_distance2(px, pz, b.x, b.z, c.x, c.z) < r2 ||
         segment_distance2(px, pz, c.x, c.z, a.x, a.z) < r2;
}

void block_triangle(PathGrid& grid, const WallContact& t) {
  float lx = INFINITY, hx = -INFINITY, lz = INFINITY, hz = -INFINITY;
  for (const Vec3& v : t.vertices) {
    lx = core::fmin(lx, v.x), hx = core::fmax(hx, v.x);
    lz = core::fmin(lz, v.z), hz = core::fmax(hz, v.z);
  }
  // Ceil on the low side and floor on the high side select the cells whose points lie in the
  // widened box. For a triangle outside the grid the first index exceeds the last and the loops do
  // not run.
  const std::int64_t i0 = std::max<std::int64_t>(0, core::saturate_cast<std::int64_t>(std::ceil((lx - clearance - grid.x0) * cells_per_metre)));
  const std::int64_t i1 = std::min<std::int64_t>(grid.nx - 1, core::saturate_cast<std::int64_t>(std::floor((hx + clearance - grid.x0) * cells_per_metre)));
  const std::int64_t j0 = std::max<std::int64_t>(0, core::saturate_cast<std::int64_t>(std::ceil((lz - clearance - grid.z0) * cells_per_metre)));
  const std::int64_t j1 = std::min<std::int64_t>(grid.nz - 1, core::saturate_cast<std::int64_t>(std::floor((hz + clearance - grid.z0) * cells_per_metre)));
  for (std::int64_t j = j0; j <= j1; ++j) {
    for (std::int64_t i = i0; i <= i1; ++i) {
      std::uint8_t& cell = grid.cells[static_cast<std::size_t>(j * grid.nx + i)];
      if (cell != 0) continue;
      const float px = grid.x0 + static_cast<float>(i) * cell_size, pz = grid.z0 + static_cast<float>(j) * cell_size;
      if (blocks_point(t, px, pz)) cell = 1;
    }
  }
}

GridCell clamped_cell(const PathGrid& grid, const Vec3& p) {
  const auto i = core::round_saturate<std::int64_t>((p.x - grid.x0) * cells_per_metre);
  const auto j = core::round_saturate<std::int64_t>((p.z - grid.z0) * cells_per_metre);
  return {static_cast<std::int32_t>(std::clamp<std::int64_t>(i, 0, grid.nx - 1)),
          static_cast<std::int32_t>(std::clamp<std::int64_t>(j, 0, grid.nz - 1))};
}

// Walks the grid from the centre of `from` toward the centre of `to`; every cell passed must be
// free, and a pass through a corner needs both side cells and the diagonal one free.
bool visible(const PathGrid& grid, GridCell from, GridCell to) {
  std::int64_t i = from.i, j = from.j;
  if (!grid.free(i, j)) return false;
  const float dx = static_cast<float>(to.i - from.i), dz = static_cast<float>(to.j - from.j);
  const int sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0), sz = dz > 0 ? 1 : (dz < 0 ? -1 : 0);
  const float tdx = sx != 0 ? 1 / std::abs(dx) : INFINITY, tdz = sz != 0 ? 1 / std::abs(dz) : INFINITY;
  // tx and tz are the fractions of the line at which the next cell border on each axis is crossed,
  // half a cell from the starting centre. From (0,0) to (2,1) they start at 0.25 and 0.5, and the
  // walk visits (1,0), (1,1) and (2,1).
  float tx = sx != 0 ? 0.5f * tdx : INFINITY, tz = sz != 0 ? 0.5f * tdz : INFINITY;
  const std::int64_t limit = std::abs(to.i - from.i) + std::abs(to.j - from.j) + 2;
  for (std::int64_t steps = 0; steps <= limit; ++steps) {
    if (i == to.i && j == to.j) return true;
    // Both borders lie beyond the end of the line, so only rounding can have kept the walk from
    // landing on the target; the target cell itself then decides.
    if (tx > 1.000001f && tz > 1.000001f) return grid.free(to.i, to.j);
    if (std::abs(tx - tz) < 1e-6f) {
      if (!grid.free(i + sx, j) || !grid.free(i, j + sz) || !grid.free(i + sx, j + sz)) return false;
      i += sx, j += sz;
      tx += tdx, tz += tdz;
    } else if (tx < tz) {
      i += sx;
      tx += tdx;
      if (!grid.free(i, j)) return false;
    } else {
      j += sz;
      tz += tdz;
      if (!grid.free(i, j)) return false;
    }
  }
  return false;
}

// Greedy thinning: from each kept cell it jumps to the farthest later cell in view. The first cell
// is never returned, so a path of one cell gives an empty list. If cell 0 of five sees cell 3 but
// not cell 4, the result is cells 3 and 4.
std::vector<GridCell> shorten(const PathGrid& grid, const std::vector<GridCell>& cells) {
  std::vector<GridCell> kept;
  const std::size_t n = cells.size();
  std::size_t i = 0;
  while (i + 1 < n) {
    // The direct successor is taken without a sight test, so the loop advances even when nothing
    // farther is visible.
    std::size_t next = i + 1;
    if (i + 2 < n) {
      for (std::size_t j = n - 1; j >= i + 2; --j) {
        if (visible(grid, cells[i], cells[j])) {
          next = j;
          break;
        }
      }
    }
    kept.push_back(cells[next]);
    i = next;
  }
  return kept;
}

// An absent path means nothing was found, while an empty one means the start is already in the
// goal cell. A path can be present with reached false, when it leads only part of the way.
struct TryResult {
  std::optional<std::vector<Vec3>> path;
  bool reached = false;
  bool give_up = false;  // no free start cell: no second try
};

// One try with margin m. A try that is not the last and whose goal lies apart from the start in
// its grid cannot reach it, and its answer would be dropped for the next try's: its search may
// stop as soon as that is known.
TryResult search_once(const FrameCollision& collision, const Vec3& a, const Vec3& b, bool clamped, float m, bool last,
                      std::vector<WallContact>& triangles, LocalPathStats& stats) {
  ++stats.tries;
  PathGrid grid;
  grid.margin = m;
  grid.x0 = core::fmin(a.x, b.x) - m;
  grid.z0 = core::fmin(a.z, b.z) - m;
  const float x_max = core::fmax(a.x, b.x) + m, z_max = core::fmax(a.z, b.z) + m;
  grid.nx = axis_cells(grid.x0, x_max, m);
  grid.nz = axis_cells(grid.z0, z_max, m);
  grid.cells.assign(static_cast<std::size_t>(grid.nx) * static_cast<std::size_t>(grid.nz), 0);

  const float y_lo = core::fmin(a.y, b.y), y_hi = core::fmax(a.y, b.y);
  const float w = x_max - grid.x0, h = z_max - grid.z0, dy = y_hi - y_lo;
  const Vec3 centre{(grid.x0 + x_max) / 2, (y_lo + y_hi) / 2, (grid.z0 + z_max) / 2};
  triangles.clear();
  // Half the diagonal of the search box, so the sphere encloses all of it, plus the clearance and
  // 1 m for walls just outside.
  collision.frame_sphere_contacts(centre, 0.5f * std::sqrt(w * w + h * h + dy * dy) + clearance + 1.0f, triangles);
  for (const WallContact& t : triangles) {
    if (t.kind == 2 && (t.attributes & 0x80000) != 0) continue;
    const float top = core::fmax(core::fmax(t.vertices[0].y, t.vertices[1].y), t.vertices[2].y);
    const float bottom = core::fmin(core::fmin(t.vertices[0].y, t.vertices[1].y), t.vertices[2].y);
    // Only triangles crossing the body's height band count. With ends at heights 10 and 12, those
    // wholly below 10.45 or wholly above 13.8 are ignored.
    if (top < y_lo + band_low || bottom > y_hi + band_high) continue;
    block_triangle(grid, t);
  }

  const GridCell start_clamped = clamped_cell(grid, a);
  const auto start = nearest_free_cell(grid, start_clamped.i, start_clamped.j);
  if (!start) return {std::nullopt, false, true};
  const GridCell goal_clamped = clamped_cell(grid, b);
  // With no free cell near the goal, the blocked cell itself stays the target so that the search
  // still has a direction.
  const GridCell goal = nearest_free_cell(grid, goal_clamped.i, goal_clamped.j).value_or(goal_clamped);

  const GridSearchResult found = grid_search(grid, *start, goal, !last, stats);
  // This leaves reached and give_up false, which sends the caller on to the wider try.
  if (found.apart) return {};
  auto point = [&](GridCell c) {
    return Vec3{grid.x0 + static_cast<float>(c.i) * cell_size, a.y, grid.z0 + static_cast<float>(c.j) * cell_size};
  };
  std::vector<Vec3> waypoints;
  // shorten drops the start cell, so it is added here when the start was moved out of a blocked
  // cell and the walker has to get there first.
  if (!(*start == start_clamped)) waypoints.push_back(point(*start));
  for (const GridCell c : shorten(grid, found.cells)) waypoints.push_back(point(c));
  // The last cell point is swapped for the exact goal only if that goal was reached, was not
  // pulled in and was not moved to another cell; otherwise the real point may be blocked or out of
  // range.
  if (found.reached && !clamped && goal == goal_clamped && !waypoints.empty()) waypoints.back() = {b.x, a.y, b.z};

  TryResult result;
  result.reached = found.reached;
  if (!waypoints.empty())
    result.path = std::move(waypoints);
  else if (*start == goal)
    result.path = std::vector<Vec3>{};
  return result;
}

}  // namespace

// Looks up to 4 cells (1 m) away on each axis and keeps the least squared distance; on a tie the
// first one scanned wins, so lower j, then lower i. Offsets can fall outside the grid, and
// grid.free has to refuse those.
std::optional<GridCell> nearest_free_cell(const PathGrid& grid, std::int32_t i, std::int32_t j) {
  if (grid.free(i, j)) return GridCell{i, j};
  std::optional<GridCell> best;
  int best_d = 0;
  for (int dj = -4; dj <= 4; ++dj) {
    for (int di = -4; di <= 4; ++di) {
      if (!grid.free(std::int64_t{i} + di, std::int64_t{j} + dj)) continue;
      const int d = di * di + dj * dj;
      if (!best || d < best_d) best = GridCell{i + di, j + dj}, best_d = d;
    }
  }
  return best;
}

std::optional<std::vector<Vec3>> find_local_path(const FrameCollision& collision, const Vec3& from, const Vec3& to) {
  LocalPathStats stats;
  return find_local_path(collision, from, to, stats);
}

std::optional<std::vector<Vec3>> find_local_path(const FrameCollision& collision, const Vec3& from, const Vec3& to,
                                                 LocalPathStats& stats) {
  if (!finite(from) || !finite(to)) return std::nullopt;
  const Vec3 a = from;
  Vec3 b = to;
  const float dx = b.x - a.x, dz = b.z - a.z;
  const float d = std::sqrt(dx * dx + dz * dz);
  const bool clamped = d > max_reach;
  // Only x and z are pulled in, and the height stays that of the real goal. A goal 56 m away gives
  // k = 0.5 and is searched at 28 m.
  if (clamped) {
    const float k = max_reach / d;
    b.x = a.x + dx * k;
    b.z = a.z + dz * k;
  }
  std::vector<WallContact> triangles;
  TryResult first = search_once(collision, a, b, clamped, margins[0], false, triangles, stats);
  // A partial path from the first try is dropped here, whereas the second try's answer is returned
  // even if it falls short.
  if (first.reached || first.give_up) return std::move(first.path);
  return search_once(collision, a, b, clamped, margins[1], true, triangles, stats).path;
}

}  // namespace brenvik::game
