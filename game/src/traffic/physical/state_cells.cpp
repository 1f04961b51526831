#include "brenvik/game/traffic/physical/state_cells.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"

namespace brenvik::game::traffic {
namespace {

std::int32_t cell_of(float coordinate) {
  return core::saturate_cast<std::int32_t>(std::floor(coordinate / StateCells::cell_size));
}
// Column-major, both in signed order: column x 2^32 + (row + 2^31).
std::int64_t key_of(std::int32_t column, std::int32_t row) {
  return static_cast<std::int64_t>(column) * (std::int64_t{1} << 32) + (static_cast<std::int64_t>(row) + (std::int64_t{1} << 31));
}
std::int32_t column_of(std::int64_t key) { return static_cast<std::int32_t>(key >> 32); }
std::int32_t row_of(std::int64_t key) {
  return static_cast<std::int32_t>((key & 0xFFFFFFFF) - (std::int64_t{1} << 31));
}

}  // namespace

void StateCells::build(std::span<const CarStateRecord> records) {
  entries_.clear();
  unfiled_.clear();
  count_ = records.size();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Vec3& p = records[i].position;
    const auto index = static_cast<std::uint32_t>(i);
    if (!(std::isfinite(p.x) && std::isfinite(p.z))) {
      unfiled_.push_back(index);
      continue;
    }
    entries_.push_back({key_of(cell_of(p.x), cell_of(p.z)), index});
  }
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; });
}

void StateCells::near(float x, float z, float half, std::vector<std::uint32_t>& out) const {
  out.clear();
  const float x0 = x - half, x1 = x + half, z0 = z - half, z1 = z + half;
  if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(z0) && std::isfinite(z1) && x0 <= x1 && z0 <= z1)) {
    for (std::size_t i = 0; i < count_; ++i) out.push_back(static_cast<std::uint32_t>(i));
    return;
  }
  out.insert(out.end(), unfiled_.begin(), unfiled_.end());
  const std::int32_t c0 = cell_of(x0), c1 = cell_of(x1), r0 = cell_of(z0), r1 = cell_of(z1);
  // A square wider than the list holds entries is cheaper to filter in one pass.
  if (static_cast<std::int64_t>(c1) - c0 >= static_cast<std::int64_t>(entries_.size())) {
    for (const Entry& e : entries_) {
      const std::int32_t column = column_of(e.key), row = row_of(e.key);
      if (column >= c0 && column <= c1 && row >= r0 && row <= r1) out.push_back(e.index);
    }
  } else {
    const auto by_key = [](const Entry& e, std::int64_t key) { return e.key < key; };
    auto from = entries_.begin();
    for (std::int64_t column = c0; column <= c1; ++column) {
      const auto c = static_cast<std::int32_t>(column);
      from = std::lower_bound(from, entries_.end(), key_of(c, r0), by_key);
      const std::int64_t last = key_of(c, r1);
      for (; from != entries_.end() && from->key <= last; ++from) out.push_back(from->index);
    }
  }
  std::sort(out.begin(), out.end());
}

}  // namespace brenvik::game::traffic
