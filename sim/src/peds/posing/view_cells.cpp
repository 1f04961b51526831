#include "brenvik/sim/peds/posing/view_cells.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::sim {
namespace {

constexpr float cell_size = 30.0f;
constexpr float seen_within = 120.0f;
// Eyes and points beyond this are not filed (points are asked of every view): within it a
// cell index is exact to far less than the margin below.
constexpr float filed_within = 1.0e6f;
// What the cell bounds may be off by: the rounding of a cell index at 1e6 m is a few
// centimetres.
constexpr float margin = 1.0f;

bool fileable(float x, float z) { return std::fabs(x) <= filed_within && std::fabs(z) <= filed_within; }
std::int32_t cell_of(float v) { return static_cast<std::int32_t>(std::floor(v / cell_size)); }

}  // namespace

bool view_sees(const PointOfView& view, const game::Vec3& p, float d) {
  if (!(d < seen_within)) return false;
  return d < 3.0f || game::dot(game::sub(p, view.eye), view.forward) / core::fmax(d, 0.001f) > 0.35f;
}

std::optional<float> nearest_seeing(std::span<const PointOfView> views, const game::Vec3& p) {
  std::optional<float> nearest;
  for (const PointOfView& view : views) {
    const float d = game::distance(view.eye, p);
    if (view_sees(view, p, d) && (!nearest || d < *nearest)) nearest = d;
  }
  return nearest;
}

void ViewCells::build(std::span<const PointOfView> views) {
  views_ = views;
  entries_.clear();
  unfiled_.clear();
  for (std::size_t i = 0; i < views.size(); ++i) {
    const game::Vec3& e = views[i].eye;
    const auto index = static_cast<std::uint32_t>(i);
    if (fileable(e.x, e.z)) entries_.push_back({cell_of(e.x), cell_of(e.z), index});
    else unfiled_.push_back(index);  // NaN lands here too
  }
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.cx != b.cx) return a.cx < b.cx;
    return a.cz != b.cz ? a.cz < b.cz : a.view < b.view;
  });
}

void ViewCells::test(const PointOfView& view, const game::Vec3& p, std::optional<float>& best) const {
  const float d = game::distance(view.eye, p);
  if (view_sees(view, p, d) && (!best || d < *best)) best = d;
}

void ViewCells::visit_row(std::int32_t cx, std::int32_t cz0, std::int32_t cz1, const game::Vec3& p,
                          std::optional<float>& best) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), Entry{cx, cz0, 0}, [](const Entry& a, const Entry& b) {
    return a.cx != b.cx ? a.cx < b.cx : a.cz < b.cz;
  });
  for (; it != entries_.end() && it->cx == cx && it->cz <= cz1; ++it) test(views_[it->view], p, best);
}

std::optional<float> ViewCells::nearest_seeing(const game::Vec3& p) const {
  if (!fileable(p.x, p.z)) return sim::nearest_seeing(views_, p);
  std::optional<float> best;
  for (const std::uint32_t i : unfiled_) test(views_[i], p, best);
  const std::int32_t px = cell_of(p.x), pz = cell_of(p.z);
  // A view in ring k (k cells off along x or z) lies at least (k - 1) cells away along that
  // axis, and its distance is at least that offset: once that bound reaches the best distance
  // or the reach of sight, no farther ring can see nearer.
  for (std::int32_t k = 0;; ++k) {
    const float lower = static_cast<float>(k - 1) * cell_size - margin;
    if (!(lower < seen_within) || (best && lower >= *best)) break;
    if (k == 0) {
      visit_row(px, pz, pz, p, best);
      continue;
    }
    visit_row(px - k, pz - k, pz + k, p, best);
    visit_row(px + k, pz - k, pz + k, p, best);
    for (std::int32_t cx = px - k + 1; cx <= px + k - 1; ++cx) {
      visit_row(cx, pz - k, pz - k, p, best);
      visit_row(cx, pz + k, pz + k, p, best);
    }
  }
  return best;
}

}  // namespace brenvik::sim
