/*
 * Sorts riders by x so that a window query bisects to its first candidate and scans only that
 * band, checking z on the way. Riders with a non-finite x, z or half length join every result, so
 * callers still need their exact test.
 */
#include "brenvik/game/traffic/rollout/riders_by_x.hpp"

#include <algorithm>
#include <cmath>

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
    // A NaN x would break the strict ordering that the sort and the bisection rely on.
    if (!(std::isfinite(o.position.x) && std::isfinite(o.position.z) && std::isfinite(o.half_length))) {
      unfiled_.push_back(index);
      continue;
    }
    longest_ = core::fmax(longest_, o.half_length);
    entries_.push_back({o.position.x, o.position.z, index});
  }
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.x != b.x ? a.x < b.x : a.rider < b.rider; });
}

std::array<float, 4> RidersByX::window_of(float x, float z, float reach) {
  // The caller's test is |p.x - x| <= reach on rounded differences: the margin keeps every
  // rider that passes it inside the window, whose ends are rounded too.
  const float r = std::fabs(reach) * 1.001f + 1e-3f * (std::fabs(x) + std::fabs(z)) + 0.01f;
  // At x = 100, z = 0 and reach 10, r is 10.01 + 0.1 + 0.01 = 10.12.
  return {x - r, z - r, x + r, z + r};
}

void RidersByX::near(float x, float z, float reach, std::vector<std::uint32_t>& out) const {
  within(window_of(x, z, reach), out);
}

void RidersByX::within(const std::array<float, 4>& window, std::vector<std::uint32_t>& out) const {
  const auto [x0, z0, x1, z1] = window;
  out.clear();
  out.insert(out.end(), unfiled_.begin(), unfiled_.end());
  // With an end that is not finite, every rider becomes a candidate.
  if (!(std::isfinite(x0) && std::isfinite(z0) && std::isfinite(x1) && std::isfinite(z1))) {
    for (const Entry& e : entries_) out.push_back(e.rider);
  } else {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), x0, [](const Entry& e, float v) { return e.x < v; });
    for (; it != entries_.end() && it->x <= x1; ++it)
      if (it->z >= z0 && it->z <= z1) out.push_back(it->rider);
  }
  // Restores list order; build puts each index in just one of the two lists, so none repeats.
  std::sort(out.begin(), out.end());
}

}  // namespace brenvik::game::traffic
