#include "wipers/neighbour_grids.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <glm/geometric.hpp>

#include "brenvik/core/num.hpp"

namespace brenvik::gta5 {

const GlassPoint& nearest_glass_point_by_scan(const std::vector<GlassPoint>& points, double across, double up) {
  const GlassPoint* nearest = nullptr;
  double best = std::numeric_limits<double>::infinity();
  for (const auto& p : points) {
    const double d2 = (p.across - across) * (p.across - across) + (p.up - up) * (p.up - up);
    if (!nearest || d2 < best) {
      best = d2;
      nearest = &p;
    }
  }
  return *nearest;
}

GlassGrid::GlassGrid(const std::vector<GlassPoint>& points) : points_(points) {
  if (points.empty() || points.size() >= UINT32_MAX) return;
  double a_min = points[0].across, a_max = a_min, b_min = points[0].up, b_max = b_min;
  for (const auto& p : points) {
    if (!std::isfinite(p.across) || !std::isfinite(p.up)) return;
    a_min = std::min(a_min, p.across), a_max = std::max(a_max, p.across);
    b_min = std::min(b_min, p.up), b_max = std::max(b_max, p.up);
  }
  // About one point a cell: side sqrt(area / n), but no more cells along the longer side than
  // there are points, so that a thin strip does not make a huge empty grid.
  const double n = static_cast<double>(points.size());
  const double wa = a_max - a_min, wb = b_max - b_min;
  cell_ = core::fmax(std::sqrt(wa * wb / n), core::fmax(wa, wb) / n);
  if (!(cell_ > 0) || !std::isfinite(cell_)) cell_ = 1;
  a0_ = a_min;
  b0_ = b_min;
  columns_ = static_cast<std::int64_t>(wa / cell_) + 1;
  rows_ = static_cast<std::int64_t>(wb / cell_) + 1;
  start_.assign(static_cast<std::size_t>(columns_ * rows_) + 1, 0);
  std::vector<std::size_t> cell_of_point(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    cell_of_point[i] = static_cast<std::size_t>(row(points[i].up) * columns_ + column(points[i].across));
    ++start_[cell_of_point[i] + 1];
  }
  std::partial_sum(start_.begin(), start_.end(), start_.begin());
  order_.resize(points.size());
  std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
  for (std::size_t i = 0; i < points.size(); ++i) order_[fill[cell_of_point[i]]++] = static_cast<std::uint32_t>(i);
  usable_ = true;
}

std::int64_t GlassGrid::cell_of(double offset) const {
  return static_cast<std::int64_t>(std::floor(core::fclamp(offset / cell_, -1.0, static_cast<double>(std::int64_t{1} << 40))));
}
std::int64_t GlassGrid::column(double across) const { return std::clamp<std::int64_t>(cell_of(across - a0_), 0, columns_ - 1); }
std::int64_t GlassGrid::row(double up) const { return std::clamp<std::int64_t>(cell_of(up - b0_), 0, rows_ - 1); }

const GlassPoint& GlassGrid::nearest(double across, double up) const {
  if (!usable_ || !std::isfinite(across) || !std::isfinite(up)) return nearest_glass_point_by_scan(points_, across, up);
  const std::int64_t qa = column(across), qb = row(up);
  double best = std::numeric_limits<double>::infinity();
  std::uint32_t found = UINT32_MAX;
  // The least distance, and of equal distances the first point in the list, as the scan takes it.
  const auto visit = [&](std::int64_t c, std::int64_t r) {
    const auto cell = static_cast<std::size_t>(r * columns_ + c);
    for (std::uint32_t k = start_[cell]; k < start_[cell + 1]; ++k) {
      const std::uint32_t i = order_[k];
      const GlassPoint& p = points_[i];
      const double d2 = (p.across - across) * (p.across - across) + (p.up - up) * (p.up - up);
      if (d2 < best || (d2 == best && i < found)) {
        best = d2;
        found = i;
      }
    }
  };
  const std::int64_t last_ring = std::max({qa, columns_ - 1 - qa, qb, rows_ - 1 - qb});
  for (std::int64_t ring = 0; ring <= last_ring; ++ring) {
    // The ring's cells inside the grid: its lower and upper rows, then its two columns between.
    const std::int64_t c0 = std::max<std::int64_t>(qa - ring, 0), c1 = std::min(qa + ring, columns_ - 1);
    const std::int64_t r0 = std::max<std::int64_t>(qb - ring + 1, 0), r1 = std::min(qb + ring - 1, rows_ - 1);
    for (const std::int64_t r : {qb - ring, qb + ring}) {
      if (r >= 0 && r < rows_)
        for (std::int64_t c = c0; c <= c1; ++c) visit(c, r);
      if (ring == 0) break;
    }
    for (const std::int64_t c : {qa - ring, qa + ring}) {
      if (ring > 0 && c >= 0 && c < columns_)
        for (std::int64_t r = r0; r <= r1; ++r) visit(c, r);
    }
    // A point of a ring not yet visited lies more than `ring` cells away (the query stands in, or
    // was clamped to, the middle cell); one cell is left as margin for rounding at the cell edges,
    // so such a point is strictly farther than the best found.
    const double reach = static_cast<double>(ring - 1) * cell_;
    if (found != UINT32_MAX && ring >= 1 && reach * reach > best * (1 + 1e-9)) break;
  }
  return points_[found];
}

namespace {

std::array<std::int64_t, 3> touch_cell(const glm::dvec3& v) {
  const auto at = [](double x) {
    return static_cast<std::int64_t>(std::floor(core::fclamp(x / (2 * TouchGrid::kTouch), -1e15, 1e15)));
  };
  return {at(v.x), at(v.y), at(v.z)};
}

bool finite(const glm::dvec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

TouchGrid::TouchGrid(const std::vector<glm::dvec3>& vertices) {
  // A vertex that is not finite is at no finite distance from any other: it never touches.
  for (const auto& v : vertices)
    if (finite(v)) cells_[touch_cell(v)].push_back(v);
}

bool TouchGrid::touches(const glm::dvec3& v) const {
  if (!finite(v)) return false;
  const auto k = touch_cell(v);
  for (std::int64_t dx = -1; dx <= 1; ++dx)
    for (std::int64_t dy = -1; dy <= 1; ++dy)
      for (std::int64_t dz = -1; dz <= 1; ++dz) {
        const auto it = cells_.find({k[0] + dx, k[1] + dy, k[2] + dz});
        if (it == cells_.end()) continue;
        for (const auto& w : it->second)
          if (glm::length(v - w) < kTouch) return true;
      }
  return false;
}

}  // namespace brenvik::gta5
