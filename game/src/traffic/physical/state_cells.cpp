#include "brenvik/game/traffic/physical/state_cells.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brenvik::game::traffic {
namespace {

// A coordinate's cell counted from the table's low edge, clamped to the table. Monotone in the
// coordinate (a subtraction and a product by a positive number both round monotonically), so
// the cells of a window's two ends bound the cells of everything inside it.
std::int64_t index_of(float coordinate, float low, float inverse, std::int64_t count) {
  const float k = std::floor((coordinate - low) * inverse);
  if (!(k > 0)) return 0;
  if (k >= static_cast<float>(count - 1)) return count - 1;
  return static_cast<std::int64_t>(k);
}

}  // namespace

std::int64_t StateCells::column_of(float x) const { return index_of(x, low_x_, inverse_, columns_); }
std::int64_t StateCells::row_of(float z) const { return index_of(z, low_z_, inverse_, rows_); }

void StateCells::build(std::span<const CarStateRecord> records) {
  count_ = records.size();
  unfiled_.clear();
  filed_.clear();
  slots_.clear();
  starts_.clear();
  columns_ = rows_ = 0;
  float lo_x = std::numeric_limits<float>::infinity(), hi_x = -lo_x, lo_z = lo_x, hi_z = -lo_x;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Vec3& p = records[i].position;
    if (!(std::isfinite(p.x) && std::isfinite(p.z))) {
      unfiled_.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
    lo_z = std::min(lo_z, p.z), hi_z = std::max(hi_z, p.z);
  }
  if (unfiled_.size() == records.size()) return;
  const float width = hi_x - lo_x, depth = hi_z - lo_z;
  if (!(std::isfinite(width) && std::isfinite(depth))) {
    // Spread beyond the float range: every record is a candidate of every window.
    unfiled_.clear();
    for (std::size_t i = 0; i < records.size(); ++i) unfiled_.push_back(static_cast<std::uint32_t>(i));
    return;
  }
  // Wider cells until the table holds at most a few cells per record.
  const double most = 4.0 * static_cast<double>(records.size()) + 256;
  cell_ = smallest_cell;
  while ((std::floor(width / cell_) + 1.0) * (std::floor(depth / cell_) + 1.0) > most) cell_ *= 2;
  inverse_ = 1 / cell_;
  low_x_ = lo_x, low_z_ = lo_z;
  columns_ = static_cast<std::int64_t>(std::floor(width * inverse_)) + 1;
  rows_ = static_cast<std::int64_t>(std::floor(depth * inverse_)) + 1;
  // A counting sort, filled from the back so that each cell's start ends where its records
  // begin and the records keep their list order within a cell.
  starts_.assign(static_cast<std::size_t>(columns_ * rows_) + 1, 0);
  for (std::size_t i = 0, u = 0; i < records.size(); ++i) {
    if (u < unfiled_.size() && unfiled_[u] == i) {
      ++u;
      continue;
    }
    const Vec3& p = records[i].position;
    const auto slot = static_cast<std::uint32_t>(column_of(p.x) * rows_ + row_of(p.z));
    slots_.push_back(slot);
    ++starts_[slot];
  }
  for (std::size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
  filed_.resize(slots_.size());
  for (std::size_t i = records.size(), u = unfiled_.size(), k = slots_.size(); i-- > 0;) {
    if (u > 0 && unfiled_[u - 1] == i) {
      --u;
      continue;
    }
    filed_[--starts_[slots_[--k]]] = static_cast<std::uint32_t>(i);
  }
}

void StateCells::near(float x, float z, float half, std::vector<std::uint32_t>& out) const {
  out.clear();
  const float x0 = x - half, x1 = x + half, z0 = z - half, z1 = z + half;
  if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(z0) && std::isfinite(z1) && x0 <= x1 && z0 <= z1)) {
    for (std::size_t i = 0; i < count_; ++i) out.push_back(static_cast<std::uint32_t>(i));
    return;
  }
  out.insert(out.end(), unfiled_.begin(), unfiled_.end());
  if (columns_ == 0) return;
  // A window beside the table holds no filed record (clamping would give it the edge cells);
  // the high edges have a cell to spare for the rounding of the table's extent.
  const float hi_x = low_x_ + static_cast<float>(columns_ + 1) * cell_;
  const float hi_z = low_z_ + static_cast<float>(rows_ + 1) * cell_;
  if (x1 < low_x_ || z1 < low_z_ || x0 > hi_x || z0 > hi_z) return;
  const std::int64_t c0 = column_of(x0), c1 = column_of(x1), r0 = row_of(z0), r1 = row_of(z1);
  for (std::int64_t c = c0; c <= c1; ++c) {
    const auto from = starts_[static_cast<std::size_t>(c * rows_ + r0)];
    const auto to = starts_[static_cast<std::size_t>(c * rows_ + r1 + 1)];
    out.insert(out.end(), filed_.begin() + from, filed_.begin() + to);
  }
  std::sort(out.begin(), out.end());
}

}  // namespace brenvik::game::traffic
