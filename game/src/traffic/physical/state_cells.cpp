#include "brenvik/game/traffic/physical/state_cells.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"

namespace brenvik::game::traffic {

std::int32_t StateCells::cell_of(float coordinate) const {
  return core::saturate_cast<std::int32_t>(std::floor(coordinate / cell_));
}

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
  // Wider cells until the table holds at most a few cells per record.
  const double most = 4.0 * static_cast<double>(records.size()) + 256;
  cell_ = smallest_cell;
  const auto table_size = [&] {
    return (std::floor(static_cast<double>(hi_x) / cell_) - std::floor(static_cast<double>(lo_x) / cell_) + 2) *
           (std::floor(static_cast<double>(hi_z) / cell_) - std::floor(static_cast<double>(lo_z) / cell_) + 2);
  };
  while (table_size() > most && cell_ < 1e37f) cell_ *= 2;
  first_column_ = cell_of(lo_x), first_row_ = cell_of(lo_z);
  columns_ = std::int64_t{cell_of(hi_x)} - first_column_ + 1;
  rows_ = std::int64_t{cell_of(hi_z)} - first_row_ + 1;
  // A counting sort: records keep their list order within a cell.
  starts_.assign(static_cast<std::size_t>(columns_ * rows_) + 1, 0);
  for (std::size_t i = 0, u = 0; i < records.size(); ++i) {
    if (u < unfiled_.size() && unfiled_[u] == i) {
      ++u;
      continue;
    }
    const Vec3& p = records[i].position;
    const auto slot = static_cast<std::uint32_t>((cell_of(p.x) - first_column_) * rows_ + (cell_of(p.z) - first_row_));
    slots_.push_back(slot);
    ++starts_[slot + 1];
  }
  for (std::size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
  filed_.resize(slots_.size());
  std::vector<std::uint32_t>& next = slots_;  // each slot becomes its record's place in `filed_`
  for (std::size_t i = 0, u = 0, k = 0; i < records.size(); ++i) {
    if (u < unfiled_.size() && unfiled_[u] == i) {
      ++u;
      continue;
    }
    next[k] = starts_[next[k]]++;
    filed_[next[k]] = static_cast<std::uint32_t>(i);
    ++k;
  }
  // The fill moved each start to its cell's end: shift them back.
  for (std::size_t c = starts_.size() - 1; c > 0; --c) starts_[c] = starts_[c - 1];
  starts_[0] = 0;
}

void StateCells::near(float x, float z, float half, std::vector<std::uint32_t>& out) const {
  out.clear();
  const float x0 = x - half, x1 = x + half, z0 = z - half, z1 = z + half;
  if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(z0) && std::isfinite(z1) && x0 <= x1 && z0 <= z1)) {
    for (std::size_t i = 0; i < count_; ++i) out.push_back(static_cast<std::uint32_t>(i));
    return;
  }
  out.insert(out.end(), unfiled_.begin(), unfiled_.end());
  const std::int64_t c0 = std::max<std::int64_t>(cell_of(x0) - std::int64_t{first_column_}, 0);
  const std::int64_t c1 = std::min<std::int64_t>(cell_of(x1) - std::int64_t{first_column_}, columns_ - 1);
  const std::int64_t r0 = std::max<std::int64_t>(cell_of(z0) - std::int64_t{first_row_}, 0);
  const std::int64_t r1 = std::min<std::int64_t>(cell_of(z1) - std::int64_t{first_row_}, rows_ - 1);
  if (r0 > r1) return;
  for (std::int64_t c = c0; c <= c1; ++c) {
    const auto from = starts_[static_cast<std::size_t>(c * rows_ + r0)];
    const auto to = starts_[static_cast<std::size_t>(c * rows_ + r1 + 1)];
    out.insert(out.end(), filed_.begin() + from, filed_.begin() + to);
  }
  std::sort(out.begin(), out.end());
}

}  // namespace brenvik::game::traffic
