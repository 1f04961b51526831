#pragma once
// The points around which traffic and pedestrians are populated (a player, a camera), the grid
// that speeds up questions about many of them, and the recent views of each viewer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

struct FocusPoint {
  std::uint32_t view = 0;  // bit 0: the point has an eye and a view direction
  Vec3 eye;
  Vec3 look;  // unit view direction
  std::uint32_t id = 0;  // the viewer's id; 0 for the bubble's own focus point
  Vec3 position;  // what distances are measured from
  bool has_view() const { return (view & 1) != 0; }
  bool operator==(const FocusPoint&) const = default;
};

struct FocusCell {
  std::int32_t x = 0, z = 0;
  bool operator==(const FocusCell&) const = default;
};
struct FocusCellHash {
  std::size_t operator()(const FocusCell& cell) const;
};

// (floor(x / size), floor(z / size)), each saturated to 32 bits, NaN giving 0.
FocusCell focus_cell_of(const Vec3& point, float size);

inline constexpr std::size_t focus_grid_min_points = 5;

struct FocusGrid {
  std::vector<Vec3> positions;  // one per focus point, in list order
  std::unordered_map<FocusCell, std::vector<std::uint32_t>, FocusCellHash> cells;  // indices in list order
  std::vector<FocusCell> occupied;  // the keys of `cells`, x then z ascending
  // The entries of `cells` in the order of `occupied`, one run a cell: the entries of occupied[k]
  // are entries[starts[k], starts[k + 1]), filled in with `occupied`.
  std::vector<std::uint32_t> entries;
  std::vector<std::uint32_t> starts;
  float cell_size = 128.0f;
};

// The grid of a focus list: none below five points. Points with a non-finite position are left
// out of the cells (no distance to them can pass a test).
std::optional<FocusGrid> build_focus_grid(std::span<const FocusPoint> points, float cell_size);

// A recorded view of a viewer: where it looked from and the unit direction.
struct RecordedView {
  Vec3 position;
  Vec3 direction;
  bool operator==(const RecordedView&) const = default;
};
// The recent views of one viewer, at most `capacity`; the oldest goes first.
class ViewRing {
 public:
  static constexpr std::size_t capacity = 20;
  void push(const RecordedView& view);
  std::size_t size() const { return views_.size(); }
  // Oldest first.
  const RecordedView& operator[](std::size_t i) const;

 private:
  std::vector<RecordedView> views_;
  std::size_t oldest_ = 0;
};
using ViewHistory = std::unordered_map<std::uint32_t, ViewRing>;

}  // namespace brenvik::game
