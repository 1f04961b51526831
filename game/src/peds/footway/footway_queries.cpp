/*
 * Answers questions about a footway graph: which lane entries lie around a point, which lane is
 * nearest, and which lanes lead on from a lane's end. The cell search reads the packed index while
 * it matches the cell map and otherwise the map itself, in the same order either way. Its runs
 * point into the graph's own storage, so they hold only while the cells and the index stay
 * unchanged. The nearest-lane search copies those entries, reduces them to distinct lanes and
 * measures each one.
 */
#include "brenvik/game/peds/footway/footway_queries.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"

namespace brenvik::game {

// A lane number outside the graph ends the program in every build instead of reading past the
// vector.
const PavementLane& lane_at(const FootwayGraph& graph, std::uint32_t lane) {
  if (lane >= graph.lanes.size()) {
    std::fputs("lanes have points\n", stderr);
    std::abort();
  }
  return graph.lanes[lane];
}

// Adds to out without clearing it. Whole cells are taken, so entries can lie farther away than r
// and the caller has to measure for itself.
void footway_cell_runs_near(const FootwayGraph& graph, const Vec3& point, float r,
                            std::vector<std::span<const LanePointRef>>& out) {
  const auto take = [&](const LanePointRef* from, std::size_t count) {
    if (count > 0) out.emplace_back(from, count);
  };
  if (graph.cells.empty()) return;
  const auto bound = [](float v) { return core::saturate_cast<std::int32_t>(std::floor(v / footway_cell_size)); };
  const std::int32_t x0 = bound(point.x - r), x1 = bound(point.x + r);
  const std::int32_t z0 = bound(point.z - r), z1 = bound(point.z + r);
  if (x0 > x1 || z0 > z1) return;
  const FootwayCellIndex& index = graph.cell_index;
  if (index.made_from == graph.cells.size() && index.width > 0) {
    // The rows of the window inside the box: each row's cells are one run of entries, in the
    // order of the walk below (the cells outside the box are empty).
    const std::int64_t bx1 = std::int64_t{index.x0} + index.width - 1, bz1 = std::int64_t{index.z0} + index.depth - 1;
    const std::int64_t lo_x = std::max<std::int64_t>(x0, index.x0), hi_x = std::min<std::int64_t>(x1, bx1);
    const std::int64_t lo_z = std::max<std::int64_t>(z0, index.z0), hi_z = std::min<std::int64_t>(z1, bz1);
    // Only z needs this test: with no overlap in x the loop below simply does not run.
    if (lo_z > hi_z) return;
    for (std::int64_t x = lo_x; x <= hi_x; ++x) {
      const auto row = static_cast<std::size_t>(x - index.x0) * index.depth;
      const std::uint32_t from = index.begin[row + static_cast<std::size_t>(lo_z - index.z0)];
      // The start of the cell after the last one is the end of the run. With offsets 0, 2, 2, 5,
      // the cells 0 to 2 give entries 0 up to 5, the empty middle cell included.
      const std::uint32_t to = index.begin[row + static_cast<std::size_t>(hi_z - index.z0) + 1];
      take(index.entries.data() + from, to - from);
    }
    return;
  }
  // Walk only the cells that exist when the square is wider than the graph has cells, so that a
  // huge radius costs the graph's size, not the square's; the order stays x outer, z inner.
  const std::uint64_t width = std::uint64_t(std::int64_t(x1) - x0) + 1;
  const std::uint64_t depth = std::uint64_t(std::int64_t(z1) - z0) + 1;
  const std::uint64_t cells = graph.cells.size();
  // Each side is compared first because the product of two sides near 2^32 could wrap around to a
  // small number.
  if (width > cells || depth > cells || width * depth > cells) {
    std::vector<const std::pair<const FootwayCell, std::vector<LanePointRef>>*> inside;
    for (const auto& entry : graph.cells) {
      const FootwayCell c = entry.first;
      if (c.x >= x0 && c.x <= x1 && c.z >= z0 && c.z <= z1) inside.push_back(&entry);
    }
    std::sort(inside.begin(), inside.end(), [](auto* a, auto* b) {
      return a->first.x != b->first.x ? a->first.x < b->first.x : a->first.z < b->first.z;
    });
    for (const auto* entry : inside) take(entry->second.data(), entry->second.size());
    return;
  }
  for (std::int64_t x = x0; x <= x1; ++x) {
    for (std::int64_t z = z0; z <= z1; ++z) {
      const auto it = graph.cells.find(FootwayCell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
      if (it != graph.cells.end()) take(it->second.data(), it->second.size());
    }
  }
}

void footway_cells_near(const FootwayGraph& graph, const Vec3& point, float r, std::vector<LanePointRef>& out) {
  std::vector<std::span<const LanePointRef>> runs;
  footway_cell_runs_near(graph, point, r, runs);
  for (const auto& run : runs) out.insert(out.end(), run.begin(), run.end());
}

std::optional<NearestLane> nearest_footway_lane(const FootwayGraph& graph, const Vec3& point, float r) {
  std::vector<LanePointRef> entries;
  footway_cells_near(graph, point, r, entries);
  std::vector<std::uint32_t> lanes;
  lanes.reserve(entries.size());
  for (const auto& e : entries) lanes.push_back(e.lane);
  // A lane has an entry in each cell where it has a point, so repeats are removed before the
  // costlier projection. The ascending order also lets the lowest lane number win a tie.
  std::sort(lanes.begin(), lanes.end());
  lanes.erase(std::unique(lanes.begin(), lanes.end()), lanes.end());
  std::optional<NearestLane> best;
  for (const std::uint32_t l : lanes) {
    const PavementLane& lane = lane_at(graph, l);
    const LaneProjection proj = lane_project(lane, point.x, point.z);
    const float y = lane_point_at(lane, proj.s).point.y;
    // Height counts half: a lane 0.5 m aside but 4 m below scores 2.5 and loses to one 1 m aside
    // on the level. The limit r applies to this score, not to the distance alone.
    const float score = proj.distance + 0.5f * std::fabs(y - point.y);
    if (!(score <= r)) continue;
    if (!best || score < best->score) best = NearestLane{l, proj.s, score};
  }
  return best;
}

// Gives up to two ways on from the end that sign points to. If the corner there has a neighbour on
// either side, only the corner is used, with next in place 0 and prev in place 1, and one of them
// may be empty.
std::array<std::optional<LaneWayOn>, 2> lane_continuations(const FootwayGraph& graph, std::uint32_t lane,
                                                           float sign) {
  const PavementLane& l = lane_at(graph, lane);
  const bool to_end = sign > 0;
  const std::uint32_t node = to_end ? l.to_node : l.from_node;
  const LaneCorner& corner = l.corners[to_end ? 1 : 0];
  std::array<std::optional<LaneWayOn>, 2> out;
  if (corner.next || corner.prev) {
    const auto way = [&](std::optional<std::uint32_t> c) -> std::optional<LaneWayOn> {
      if (!c) return std::nullopt;
      // A lane that starts at the node is walked forwards, another one backwards from its end.
      return LaneWayOn{*c, lane_at(graph, *c).from_node == node ? 1.0f : -1.0f};
    };
    out[0] = way(corner.next);
    out[1] = way(corner.prev);
    return out;
  }
  std::size_t n = 0;
  for (const Turn& t : to_end ? l.end_turns : l.start_turns) {
    // Without corners, the first two turns that are not crossings are taken; build_footways leaves
    // turns sorted by gap, so these are the nearest.
    if (t.crossing) continue;
    out[n++] = LaneWayOn{t.to, t.dir};
    if (n == 2) break;
  }
  return out;
}

}  // namespace brenvik::game
