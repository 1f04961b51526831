#pragma once
// The footway graph that pedestrians walk on, built once from the footway links of a traffic
// network and then shared read-only: one pavement lane per footway link (a dense polyline in
// metres with arc lengths), the turns that join lane ends within 32 m (crossings from 4 m on,
// with the signal masks of the signalled roads they cut), the neighbouring footways of each lane
// end in its node's order, and two indexes: lane points by 25 m cell and lanes by end node.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "brenvik/game/world/sim_types.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::assets {
struct TrafficNetwork;
}

namespace brenvik::game {

inline constexpr float footway_cell_size = 25.0f;
inline constexpr float footway_turn_reach = 32.0f;
inline constexpr float footway_crossing_gap = 4.0f;
// A lane end keeps at most this many turns, the nearest: a node may join up to 98 link ends, and
// every pair of them within reach would make the graph grow with the square of the links at a
// node rather than with the file.
inline constexpr std::size_t footway_turns_per_end = 16;

// The neighbouring footway lanes of one lane end in its node's cyclic order of links.
struct LaneCorner {
  std::optional<std::uint32_t> next;
  std::optional<std::uint32_t> prev;
  bool operator==(const LaneCorner&) const = default;
};

struct PavementLane {
  std::vector<Vec3> points;     // at least two, consecutive points at least 1 mm apart
  std::vector<float> lengths;   // 3-D arc length at each point, the first 0
  std::vector<Turn> end_turns;    // ways on from the last point, nearest first
  std::vector<Turn> start_turns;  // ways on from the first point, nearest first
  std::vector<float> marks;     // per curve span: arc lengths of its start point and of its midpoint
  std::array<LaneCorner, 2> corners{};  // 0: at the from-node, 1: at the to-node
  std::uint32_t link = 0;       // the traffic link it was made from
  std::uint32_t from_node = 0, to_node = 0;
  float length = 0;
  std::uint8_t link_flags = 0;
  // The box of the points in x and z (the whole plane unless the graph's build set it), for a
  // question that can pass over a lane far from its point.
  float min_x = -std::numeric_limits<float>::infinity(), max_x = std::numeric_limits<float>::infinity();
  float min_z = -std::numeric_limits<float>::infinity(), max_z = std::numeric_limits<float>::infinity();
};

// A 25 m cell: floor(x / 25) and floor(z / 25), saturated to i32 (NaN gives 0).
struct FootwayCell {
  std::int32_t x = 0, z = 0;
  bool operator==(const FootwayCell&) const = default;
};
struct FootwayCellHash {
  std::size_t operator()(const FootwayCell& c) const {
    return std::hash<std::uint64_t>{}((std::uint64_t{static_cast<std::uint32_t>(c.x)} << 32) |
                                      static_cast<std::uint32_t>(c.z));
  }
};
FootwayCell footway_cell_of(float x, float z);

// A lane's first point in a cell.
struct LanePointRef {
  std::uint32_t lane = 0;
  std::uint32_t point = 0;
  bool operator==(const LanePointRef&) const = default;
};

// The cells' entries laid out for the cell questions: over the box of the occupied cells, x then
// z ascending, each cell's entries (as `cells` holds them) after the previous cell's, cell k's
// being entries[begin[k] .. begin[k + 1]); a row of cells is then one run of entries, read
// without a lookup per cell. Made by build_footways when the box has at most eight cells per
// occupied one (a graph spread thinly over a huge area keeps to the map); `made_from` is the
// count of cells it was made from. A graph built by hand has none, and the map is read. The
// index is only checked against the count: code that edits the cells of a built graph (none
// does: built graphs are shared as const) must clear it.
struct FootwayCellIndex {
  std::int32_t x0 = 0, z0 = 0;         // the box's first cell
  std::uint32_t width = 0, depth = 0;  // cells along x and z
  std::vector<std::uint32_t> begin;    // width * depth + 1 when made
  std::vector<LanePointRef> entries;
  std::size_t made_from = 0;
};

struct FootwayGraph {
  std::vector<PavementLane> lanes;  // in ascending order of their traffic link
  std::unordered_map<std::uint32_t, std::uint32_t> lane_of_link;
  std::unordered_map<FootwayCell, std::vector<LanePointRef>, FootwayCellHash> cells;  // entries in lane order
  FootwayCellIndex cell_index;  // the same entries, laid out by cell (empty unless made)
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> lanes_from;  // node -> lanes starting there
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> lanes_to;    // node -> lanes ending there
};

// The graph of a validated network; an empty network gives an empty graph. Footway links with
// non-finite points or handles (or a curve too large for f32 metres) give no lane, with a
// warning naming the link. Lane ends with more turns than footway_turns_per_end keep the nearest,
// with one warning for the build.
FootwayGraph build_footways(const assets::TrafficNetwork& network);
// Makes cell_index from cells (build_footways calls it); leaves it empty when the box of the
// occupied cells is too sparse.
void index_footway_cells(FootwayGraph& graph);

}  // namespace brenvik::game
