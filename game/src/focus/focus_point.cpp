/*
 * Files focus points into square cells over x and z for the nearby searches, and keeps a bounded
 * history of recorded views. The grid is built in one pass over the points, then flattened into
 * sorted runs that searches read without hashing. ViewRing overwrites its oldest view once full.
 */
#include "brenvik/game/focus/focus_point.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "brenvik/core/num.hpp"

namespace brenvik::game {

std::size_t FocusCellHash::operator()(const FocusCell& cell) const {
  // Going through 32 bits stops sign extension: a z of -1 would otherwise fill the upper half and
  // wipe out x.
  const auto x = static_cast<std::uint64_t>(static_cast<std::uint32_t>(cell.x));
  const auto z = static_cast<std::uint64_t>(static_cast<std::uint32_t>(cell.z));
  return std::hash<std::uint64_t>{}((x << 32) | z);
}

FocusCell focus_cell_of(const Vec3& point, float size) {
  // Floor, not truncation, keeps cell 0 from covering both sides of the origin: -0.5 cells gives
  // -1.
  return {core::saturate_cast<std::int32_t>(std::floor(point.x / size)),
          core::saturate_cast<std::int32_t>(std::floor(point.z / size))};
}

std::optional<FocusGrid> build_focus_grid(std::span<const FocusPoint> points, float cell_size) {
  if (points.size() < focus_grid_min_points) return std::nullopt;
  FocusGrid grid;
  grid.cell_size = cell_size;
  grid.positions.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec3& p = points[i].position;
    // Stored even when not finite, so that positions keeps the indices of points.
    grid.positions.push_back(p);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    auto [slot, fresh] = grid.cells.try_emplace(focus_cell_of(p, cell_size));
    if (fresh) grid.occupied.push_back(slot->first);
    slot->second.push_back(static_cast<std::uint32_t>(i));
  }
  std::ranges::sort(grid.occupied, [](const FocusCell& a, const FocusCell& b) {
    return a.x != b.x ? a.x < b.x : a.z < b.z;
  });
  // Cells holding 2 and 1 entries give starts 0, 2, 3: run k ends where run k + 1 begins.
  grid.starts.push_back(0);
  for (const FocusCell& cell : grid.occupied) {
    const std::vector<std::uint32_t>& in_cell = grid.cells.at(cell);
    grid.entries.insert(grid.entries.end(), in_cell.begin(), in_cell.end());
    grid.starts.push_back(static_cast<std::uint32_t>(grid.entries.size()));
  }
  return grid;
}

void ViewRing::push(const RecordedView& view) {
  if (views_.size() < capacity) {
    views_.push_back(view);
    return;
  }
  views_[oldest_] = view;
  oldest_ = (oldest_ + 1) % capacity;
}

const RecordedView& ViewRing::operator[](std::size_t i) const {
  if (i >= views_.size()) throw std::out_of_range("view ring index " + std::to_string(i));
  // Index 0 is the oldest view; oldest_ stays 0 until the ring is full.
  return views_[(oldest_ + i) % views_.size()];
}

}  // namespace brenvik::game
