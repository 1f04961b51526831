#pragma once
// The spatial questions asked of a footway graph: the lane entries of the 25 m cells around a
// point, the nearest lane, and the ways on at the end of a lane.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/game/peds/footway/footway_graph.hpp"

namespace brenvik::game {

// Appends the entries of every cell within floor((x -+ r) / 25) by floor((z -+ r) / 25), x outer,
// z inner, each cell's entries in stored order; the same lane may come several times.
void footway_cells_near(const FootwayGraph& graph, const Vec3& point, float r, std::vector<LanePointRef>& out);
// The same entries as runs of the graph's storage, appended to `out` in the same order (no run
// empty): each cell's entries, or a row of the index's cells. They last while the graph does.
void footway_cell_runs_near(const FootwayGraph& graph, const Vec3& point, float r,
                            std::vector<std::span<const LanePointRef>>& out);

struct NearestLane {
  std::uint32_t lane = 0;
  float s = 0;
  float score = 0;  // horizontal distance + half the height difference
};
// The lane of least score within r; ties keep the lower lane index.
std::optional<NearestLane> nearest_footway_lane(const FootwayGraph& graph, const Vec3& point, float r);

struct LaneWayOn {
  std::uint32_t lane = 0;
  float dir = 1;
  bool operator==(const LaneWayOn&) const = default;
};
// The first and second way on from the end of `lane` walked toward with `sign`: the end's corner
// lanes, or when it has none the first two plain turns.
std::array<std::optional<LaneWayOn>, 2> lane_continuations(const FootwayGraph& graph, std::uint32_t lane, float sign);

// The lane of an index; an index past the lanes is a broken invariant ("lanes have points").
const PavementLane& lane_at(const FootwayGraph& graph, std::uint32_t lane);

}  // namespace brenvik::game
