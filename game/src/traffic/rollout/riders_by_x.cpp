#include "brenvik/game/traffic/rollout/riders_by_x.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "brenvik/core/num.hpp"

namespace brenvik::game::traffic {

void RidersByX::build(std::span<const Obstacle> riders) {
  entries_.clear();
  unfiled_.clear();
  longest_ = 0;
  source_ = riders.data();
  for (std::size_t i = 0; i < riders.size(); ++i) {
    const Obstacle& o = riders[i];
    const auto index = static_cast<std::uint32_t>(i);
    if (!(std::isfinite(o.position.x) && std::isfinite(o.position.z) && std::isfinite(o.half_length))) {
      unfiled_.push_back(index);
      continue;
    }
    longest_ = core::fmax(longest_, o.half_length);
    entries_.push_back({column_of(o.position.x), o.position.x, o.position.z, index});
  }
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.column != b.column) return a.column < b.column;
    return a.z != b.z ? a.z < b.z : a.rider < b.rider;
  });
}

std::int32_t RidersByX::column_of(float x) { return core::saturate_cast<std::int32_t>(std::floor(x / column_width)); }

std::array<float, 4> RidersByX::window_of(float x, float z, float reach) {
  // The caller's test is |p.x - x| <= reach on rounded differences: the margin keeps every
  // rider that passes it inside the window, whose ends are rounded too.
  const float r = std::fabs(reach) * 1.001f + 1e-3f * (std::fabs(x) + std::fabs(z)) + 0.01f;
  return {x - r, z - r, x + r, z + r};
}

void RidersByX::near(float x, float z, float reach, std::vector<std::uint32_t>& out) const {
  within(window_of(x, z, reach), out);
}

void RidersByX::within(const std::array<float, 4>& window, std::vector<std::uint32_t>& out) const {
  const auto [x0, z0, x1, z1] = window;
  out.clear();
  out.insert(out.end(), unfiled_.begin(), unfiled_.end());
  if (!(std::isfinite(x0) && std::isfinite(z0) && std::isfinite(x1) && std::isfinite(z1))) {
    for (const Entry& e : entries_) out.push_back(e.rider);
  } else {
    // The columns are a rounding of x that keeps its order, so every x in [x0, x1] lies in a
    // column of [first, last]; in each column present, the stretch of z in [z0, z1] is tested
    // on x.
    const std::int32_t last = column_of(x1);
    const auto before = [](const Entry& e, const std::pair<std::int32_t, float>& key) {
      return e.column != key.first ? e.column < key.first : e.z < key.second;
    };
    auto it = std::lower_bound(entries_.begin(), entries_.end(), std::pair{column_of(x0), z0}, before);
    while (it != entries_.end() && it->column <= last) {
      const std::int32_t column = it->column;
      if (it->z < z0) {  // the start of a later column
        it = std::lower_bound(it, entries_.end(), std::pair{column, z0}, before);
        continue;
      }
      for (; it != entries_.end() && it->column == column && it->z <= z1; ++it)
        if (it->x >= x0 && it->x <= x1) out.push_back(it->rider);
      if (it == entries_.end() || it->column != column) continue;
      if (column == last) break;
      it = std::lower_bound(it, entries_.end(), std::pair{column + 1, -std::numeric_limits<float>::infinity()}, before);
    }
  }
  std::sort(out.begin(), out.end());
}

}  // namespace brenvik::game::traffic
