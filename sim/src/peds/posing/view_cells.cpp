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
// Views spread over more cells than this are walked (a bubble's players are rarely so).
constexpr std::int64_t most_cells = 65536;

bool fileable(float x, float z) { return std::fabs(x) <= filed_within && std::fabs(z) <= filed_within; }
std::int64_t view_cell_of(float v) { return static_cast<std::int64_t>(std::floor(v / cell_size)); }

}  // namespace

bool view_sees(const PointOfView& view, const game::Vec3& p, float d) {
  if (!(d < seen_within)) return false;
  return d < 3.0f || game::dot(game::sub(p, view.eye), view.forward) / core::fmax(d, 0.001f) > 0.35f;
}

namespace {

// Keeps the view's distance to `p` in `best` when it sees the point and is nearer.
void keep_if_nearer(const PointOfView& view, const game::Vec3& p, std::optional<float>& best) {
  const float d = game::distance(view.eye, p);
  if (view_sees(view, p, d) && (!best || d < *best)) best = d;
}

}  // namespace

std::optional<float> nearest_seeing(std::span<const PointOfView> views, const game::Vec3& p) {
  std::optional<float> nearest;
  for (const PointOfView& view : views) keep_if_nearer(view, p, nearest);
  return nearest;
}

void ViewCells::build(std::span<const PointOfView> views) {
  views_ = views;
  filed_ = false;
  unfiled_.clear();
  filed_views_.clear();
  starts_.clear();
  std::int64_t x1 = 0, z1 = 0;
  bool any = false;
  for (std::size_t i = 0; i < views.size(); ++i) {
    const game::Vec3& e = views[i].eye;
    if (!fileable(e.x, e.z)) {  // NaN lands here too
      unfiled_.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    const std::int64_t cx = view_cell_of(e.x), cz = view_cell_of(e.z);
    if (!any) {
      x0_ = x1 = cx;
      z0_ = z1 = cz;
      any = true;
    }
    x0_ = std::min(x0_, cx), x1 = std::max(x1, cx), z0_ = std::min(z0_, cz), z1 = std::max(z1, cz);
  }
  nx_ = any ? x1 - x0_ + 1 : 0;
  nz_ = any ? z1 - z0_ + 1 : 0;
  if (!any || nx_ * nz_ > most_cells) return;
  filed_ = true;
  // Counted by cell, then each view placed after the cell's earlier ones (ascending in a cell).
  const auto cell_index = [&](const game::Vec3& e) {
    return static_cast<std::size_t>((view_cell_of(e.x) - x0_) * nz_ + (view_cell_of(e.z) - z0_));
  };
  starts_.assign(static_cast<std::size_t>(nx_ * nz_) + 1, 0);
  for (std::size_t i = 0; i < views.size(); ++i)
    if (fileable(views[i].eye.x, views[i].eye.z)) ++starts_[cell_index(views[i].eye) + 1];
  for (std::size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
  filed_views_.resize(starts_.back());
  std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
  for (std::size_t i = 0; i < views.size(); ++i)
    if (fileable(views[i].eye.x, views[i].eye.z)) filed_views_[next[cell_index(views[i].eye)]++] = static_cast<std::uint32_t>(i);
}

void ViewCells::test(const PointOfView& view, const game::Vec3& p, std::optional<float>& best) const {
  keep_if_nearer(view, p, best);
}

void ViewCells::visit_row(std::int64_t cx, std::int64_t cz0, std::int64_t cz1, const game::Vec3& p,
                          std::optional<float>& best) const {
  const std::int64_t x = cx - x0_;
  if (x < 0 || x >= nx_) return;
  const std::int64_t from = std::max<std::int64_t>(cz0 - z0_, 0), to = std::min<std::int64_t>(cz1 - z0_, nz_ - 1);
  if (from > to) return;
  // The cells of a row are consecutive: their views are one run.
  const auto first = static_cast<std::size_t>(x * nz_ + from), last = static_cast<std::size_t>(x * nz_ + to);
  for (std::uint32_t k = starts_[first]; k < starts_[last + 1]; ++k) test(views_[filed_views_[k]], p, best);
}

std::optional<float> ViewCells::nearest_seeing(const game::Vec3& p) const {
  if (!filed_ || !fileable(p.x, p.z)) return sim::nearest_seeing(views_, p);
  std::optional<float> best;
  for (const std::uint32_t i : unfiled_) test(views_[i], p, best);
  const std::int64_t px = view_cell_of(p.x), pz = view_cell_of(p.z);
  // A view in ring k (k cells off along x or z) lies at least (k - 1) cells away along that
  // axis, and its distance is at least that offset: once that bound reaches the best distance
  // or the reach of sight, no farther ring can see nearer.
  for (std::int64_t k = 0;; ++k) {
    const float lower = static_cast<float>(k - 1) * cell_size - margin;
    if (!(lower < seen_within) || (best && lower >= *best)) break;
    if (k == 0) {
      visit_row(px, pz, pz, p, best);
      continue;
    }
    visit_row(px - k, pz - k, pz + k, p, best);
    visit_row(px + k, pz - k, pz + k, p, best);
    for (std::int64_t cx = px - k + 1; cx <= px + k - 1; ++cx) {
      visit_row(cx, pz - k, pz - k, p, best);
      visit_row(cx, pz + k, pz + k, p, best);
    }
  }
  return best;
}

}  // namespace brenvik::sim
