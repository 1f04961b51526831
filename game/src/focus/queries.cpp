#include "brenvik/game/focus/queries.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr std::int64_t max_rings = 4096;

// Scaled by 1 / length; a vector whose reciprocal length is not finite and positive is zero.
Vec3 unit(const Vec3& v) {
  const float inverse = 1.0f / length(v);
  if (!(std::isfinite(inverse) && inverse > 0)) return {};
  return {v.x * inverse, v.y * inverse, v.z * inverse};
}

float view_dot(const FocusPoint& f, const Vec3& p) { return dot(unit(sub(p, f.eye)), f.look); }

// flat_distance(a, b) <= radius, without the root for points more than the radius apart in x or z.
bool flat_within(const Vec3& a, const Vec3& b, float radius) {
  return !flat_surely_beyond(a, b, radius) && flat_distance(a, b) <= radius;
}

// Whether flat_distance(a, b) is surely not below `bound`, told from the squares without the
// root. The squares of the float differences are exact in double and their sum is rounded by at
// most 2^-53 of itself, so a sum above bound squared by a millionth of it leaves the exact
// distance above bound by more than the rounding of any hypot, which then gives bound or more.
// False for NaN and for an infinite bound.
bool flat_surely_not_below(const Vec3& a, const Vec3& b, float bound) {
  const double dx = a.x - b.x, dz = a.z - b.z;
  const double square = double{bound} * double{bound};
  return dx * dx + dz * dz > square + square * 1e-6;
}

// The entries of occupied cell k, from the runs filed beside `occupied`.
std::span<const std::uint32_t> cell_entries(const FocusGrid& grid, std::size_t k) {
  return std::span<const std::uint32_t>(grid.entries).subspan(grid.starts[k], grid.starts[k + 1] - grid.starts[k]);
}

std::int32_t clamp_cell(std::int64_t c) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(c, INT32_MIN, INT32_MAX));
}

// The first focus index passing `test`: over the cell walk within `radius` with a grid (entries
// at most `radius` away in 2-D), else over the list in order (the test checks distances itself).
template <class Test>
bool any_focus(FocusSet focus, const Vec3& p, float radius, Test&& test) {
  if (focus.grid == nullptr) {
    for (const FocusPoint& f : focus.points)
      if (test(f)) return true;
    return false;
  }
  FocusWalk walk(*focus.grid, p, radius);
  while (const auto index = walk.next())
    if (*index < focus.points.size() && test(focus.points[*index])) return true;
  return false;
}

bool in_view(FocusSet focus, const Vec3& p, float radius, float min_dot) {
  return any_focus(focus, p, radius, [&](const FocusPoint& f) {
    return flat_within(p, f.position, radius) && f.has_view() && view_dot(f, p) > min_dot;
  });
}

bool sees_clear(const FocusPoint& f, const Vec3& p, FocusRayQuery ray) {
  if (!f.has_view()) return false;
  const Vec3 to = sub(p, f.eye);
  const Vec3 direction = unit(to);
  if (!(dot(direction, f.look) > 0.5f)) return false;
  return !ray(f.eye, direction, length(to) - 1.0f);
}

}  // namespace

bool focus_in_view_60(FocusSet focus, const Vec3& p, float radius) { return in_view(focus, p, radius, 0.5f); }
bool focus_in_view_70(FocusSet focus, const Vec3& p, float radius) { return in_view(focus, p, radius, 0.342f); }

bool focus_sees_unoccluded(FocusSet focus, const ViewHistory& history, const Vec3& p, float radius) {
  return any_focus(focus, p, radius, [&](const FocusPoint& f) {
    return flat_within(p, f.position, radius) && point_visible_from_focus(p, f, history);
  });
}

bool focus_near_candidate(FocusSet focus, const Vec3& p) {
  return any_focus(focus, p, focus_near_distance,
                   [&](const FocusPoint& f) { return length(sub(p, f.position)) < focus_near_distance; });
}

bool focus_sees_clear(FocusSet focus, const Vec3& p, float radius, FocusRayQuery ray) {
  return any_focus(focus, p, radius,
                   [&](const FocusPoint& f) { return flat_within(p, f.position, radius) && sees_clear(f, p, ray); });
}

bool point_visible_from_focus(const Vec3& p, const FocusPoint& focus, const ViewHistory& history) {
  if (!focus.has_view() || !(view_dot(focus, p) > 0.5f)) return false;
  const auto ring = history.find(focus.id);
  if (ring == history.end()) return true;
  for (std::size_t i = 0; i < ring->second.size(); ++i) {
    const RecordedView& seen = ring->second[i];
    if (dot(seen.direction, unit(sub(p, seen.position))) > 0.5f) return false;
  }
  return true;
}

bool focus_near_or_sees(FocusSet focus, const Vec3& p, float view_range, FocusRayQuery ray) {
  if (focus_near_candidate(focus, p)) return true;
  const Vec3 raised{p.x, p.y + 1.0f, p.z};
  if (focus.points.size() == 1) return sees_clear(focus.points[0], raised, ray);
  return focus_sees_clear(focus, raised, view_range, ray);
}

std::optional<FocusNearest> grid_nearest(const FocusGrid& grid, const Vec3& p) {
  // The occupied cells ring by ring (in their stored order within a ring): each pass over them
  // searches the cells of one ring and finds the next ring that holds any, so the search costs
  // a pass per ring searched, without sorting or storing the cells. Rings past the last occupied
  // one hold nothing, so the search ends there as the ring walk would find no more.
  const FocusCell centre = focus_cell_of(p, grid.cell_size);
  const auto ring_of = [&](const FocusCell& cell) {
    return std::max(std::abs(std::int64_t{cell.x} - centre.x), std::abs(std::int64_t{cell.z} - centre.z));
  };
  constexpr std::int64_t none = max_rings + 1;
  std::int64_t ring = none;
  for (const FocusCell& cell : grid.occupied) ring = std::min(ring, ring_of(cell));
  std::optional<FocusNearest> best;
  while (ring <= max_rings) {
    if (best && best->distance < static_cast<float>(ring - 1) * grid.cell_size) break;
    std::int64_t next = none;
    for (std::size_t k = 0; k < grid.occupied.size(); ++k) {
      const std::int64_t r = ring_of(grid.occupied[k]);
      if (r > ring) next = std::min(next, r);
      if (r != ring) continue;
      for (const std::uint32_t index : cell_entries(grid, k)) {
        // A point surely not nearer than the best is left without its root: only a nearer one
        // takes the place.
        if (best && flat_surely_not_below(p, grid.positions[index], best->distance)) continue;
        const float d = flat_distance(p, grid.positions[index]);
        if (!best ? !std::isnan(d) : d < best->distance) best = FocusNearest{index, d};
      }
    }
    ring = next;
  }
  return best;
}

FocusWalk::FocusWalk(const FocusGrid& grid, const Vec3& p, float radius) : grid_(&grid), p_(p), radius_(radius) {
  const FocusCell centre = focus_cell_of(p, grid.cell_size);
  const auto k = core::saturate_cast<std::int64_t>(std::ceil(radius / grid.cell_size));
  const std::int64_t reach = std::clamp<std::int64_t>(k, -1, std::int64_t{1} << 33);
  low_ = {clamp_cell(centre.x - reach), clamp_cell(centre.z - reach)};
  high_ = {clamp_cell(centre.x + reach), clamp_cell(centre.z + reach)};
}

std::optional<std::uint32_t> FocusWalk::next() {
  // The occupied cells inside the window, in the walk's order: the same entries as walking every
  // cell of the window, at the cost of the cells that hold something.
  for (; cell_ < grid_->occupied.size(); ++cell_, entry_ = 0) {
    const FocusCell& cell = grid_->occupied[cell_];
    if (cell.x < low_.x || cell.x > high_.x || cell.z < low_.z || cell.z > high_.z) continue;
    const std::span<const std::uint32_t> entries = cell_entries(*grid_, cell_);
    while (entry_ < entries.size()) {
      const std::uint32_t index = entries[entry_++];
      if (flat_within(p_, grid_->positions[index], radius_)) return index;
    }
  }
  return std::nullopt;
}

}  // namespace brenvik::game
