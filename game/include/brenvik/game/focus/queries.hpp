#pragma once
// The questions asked about a focus list: is some focus point near a spot, does one see it,
// which is nearest. With a grid, the cells within reach of the point are walked (x then z
// ascending, entries in list order), else the list is scanned in order; the first pass wins.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>

#include "brenvik/game/focus/focus_point.hpp"

namespace brenvik::game {

// A focus list with its optional grid, borrowed.
struct FocusSet {
  std::span<const FocusPoint> points;
  const FocusGrid* grid = nullptr;
};

// The caller's ray query: true when the ray from `from` along the unit `direction` over
// `distance` metres hits something. Held by reference, so passing one allocates nothing.
class FocusRayQuery {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FocusRayQuery>)
  FocusRayQuery(const F& f)  // NOLINT: implicit, like a function reference
      : context_(std::addressof(f)),
        call_([](const void* c, const Vec3& from, const Vec3& direction, float distance) {
          return (*static_cast<const F*>(c))(from, direction, distance);
        }) {}
  bool operator()(const Vec3& from, const Vec3& direction, float distance) const {
    return call_(context_, from, direction, distance);
  }

 private:
  const void* context_;
  bool (*call_)(const void*, const Vec3&, const Vec3&, float);
};

inline constexpr float focus_near_distance = 30.0f;

// Within `radius` (2-D, inclusive), with a view, and dot(unit(p - eye), look) > 0.5.
bool focus_in_view_60(FocusSet focus, const Vec3& p, float radius);
// The same with dot > 0.342.
bool focus_in_view_70(FocusSet focus, const Vec3& p, float radius);
// Within `radius` and point_visible_from_focus.
bool focus_sees_unoccluded(FocusSet focus, const ViewHistory& history, const Vec3& p, float radius);
// Some focus position strictly within 30 m (3-D).
bool focus_near_candidate(FocusSet focus, const Vec3& p);
// As focus_in_view_60, and the ray from the eye towards p over |p - eye| - 1 hits nothing.
bool focus_sees_clear(FocusSet focus, const Vec3& p, float radius, FocusRayQuery ray);
// The main view sees p (dot > 0.5) and no recorded view of the viewer does.
bool point_visible_from_focus(const Vec3& p, const FocusPoint& focus, const ViewHistory& history);
// Near (30 m, 3-D), or p raised 1 m is seen clear: by the one focus point, or by some focus
// point within `view_range` when there are more.
bool focus_near_or_sees(FocusSet focus, const Vec3& p, float view_range, FocusRayQuery ray);

struct FocusNearest {
  std::uint64_t index = 0;
  float distance = 0;  // 2-D
};
// The focus point nearest to p in the x-z plane, searched ring by ring of cells (ring n: the
// cells at Chebyshev distance n; at most 4096 rings); a strictly nearer entry replaces the best,
// so ties keep the first met. Only occupied cells are visited, in ring order, which gives the
// answer of the walk at the cost of the grid's own size.
std::optional<FocusNearest> grid_nearest(const FocusGrid& grid, const Vec3& p);

// The focus indices of the cell walk around a point whose 2-D distance is at most the radius.
class FocusWalk {
 public:
  FocusWalk(const FocusGrid& grid, const Vec3& p, float radius);
  std::optional<std::uint32_t> next();

 private:
  const FocusGrid* grid_;
  Vec3 p_;
  float radius_;
  FocusCell low_, high_;
  std::size_t cell_ = 0;   // into grid.occupied
  std::size_t entry_ = 0;  // into that cell's list
};
inline FocusWalk focus_walk(const FocusGrid& grid, const Vec3& p, float radius) { return {grid, p, radius}; }

}  // namespace brenvik::game
