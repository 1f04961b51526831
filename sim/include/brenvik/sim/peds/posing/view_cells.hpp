#pragma once
// The players' points of view filed by the cell their eyes stand in, so that the nearest view
// that sees a pedestrian is found ring by ring of cells around it instead of by a walk of every
// view: with many players in one place a pedestrian is near a few of them. The answer is the
// walk's (nearest_seeing), the smallest distance not depending on the order views are met in.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::sim {

struct PointOfView {
  game::Vec3 eye;
  game::Vec3 forward;  // unit
};

// Whether the view sees a point d metres from its eye: within 120 m and ahead of it (everything
// within 3 m counts as seen).
bool view_sees(const PointOfView& view, const game::Vec3& p, float d);

// The distance from the nearest view that sees p; none when no view sees it. The plain walk.
std::optional<float> nearest_seeing(std::span<const PointOfView> views, const game::Vec3& p);

class ViewCells {
 public:
  // Files `views` (which must outlive the queries); keeps storage.
  void build(std::span<const PointOfView> views);
  // nearest_seeing(views, p) over the filed views.
  std::optional<float> nearest_seeing(const game::Vec3& p) const;

 private:
  void test(const PointOfView& view, const game::Vec3& p, std::optional<float>& best) const;
  // The views of the cells (cx, cz0) .. (cx, cz1) of the box, each tested.
  void visit_row(std::int64_t cx, std::int64_t cz0, std::int64_t cz1, const game::Vec3& p,
                 std::optional<float>& best) const;

  std::span<const PointOfView> views_;
  bool filed_ = false;                   // false: every query walks the views
  std::int64_t x0_ = 0, z0_ = 0;         // the box's first cell
  std::int64_t nx_ = 0, nz_ = 0;         // its cells along x and z
  std::vector<std::uint32_t> starts_;    // per cell (x-major) its first entry in `filed_views_`, and the end
  std::vector<std::uint32_t> filed_views_;  // the views by cell, ascending in each
  std::vector<std::uint32_t> unfiled_;   // views whose eye is not finite or very far out
};

}  // namespace brenvik::sim
