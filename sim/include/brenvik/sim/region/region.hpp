#pragma once
// The navigation data of one floating frame: the traffic window around the frame origin as a
// road graph for the cars and a footway graph for the pedestrians, both shared read-only, and
// the remap that carries cars and pedestrians from one region onto the next by matching the
// same pieces of road through their numbers in the whole traffic network.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "brenvik/game/peds/footway/footway_graph.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::assets {
struct TrafficSource;
}

namespace brenvik::sim {

// The look-ups a remap onto or from a region needs (its segments' keys, and its segments, nodes
// and footway lanes by their numbers in the whole network), made with the region so that a remap
// on the step's thread only looks them up.
struct RegionIndex;

struct Region {
  std::vector<std::uint32_t> node_ids;  // per window node, its index in the whole network
  std::vector<std::uint32_t> link_ids;  // per window link, its index in the whole network
  std::shared_ptr<const game::traffic::RoadGraph> road_graph;
  std::shared_ptr<const game::FootwayGraph> footways;
  std::shared_ptr<const RegionIndex> index;  // made by build_region; none: a remap makes its own
  std::int32_t origin_x = 0;  // metres
  std::int32_t origin_z = 0;
  float radius = 0;  // half-size of the window, metres
};

// A road segment told apart from the region it lies in: kind 0 lane, 1 cycle path (first = the
// link's network index, second = -1), 2 connector, 3 cycle connector (the network indices of the
// links of its two ends).
struct LaneKey {
  std::uint8_t kind = 0;
  std::int32_t first = 0;
  std::int32_t second = -1;
  bool operator==(const LaneKey&) const = default;
};

struct RegionRemap {
  std::vector<std::optional<std::uint32_t>> segments;       // old segment -> new segment
  std::vector<std::optional<std::uint32_t>> nodes;          // old window node -> new window node
  std::vector<std::optional<std::uint32_t>> footway_nodes;  // old footway lane -> new footway lane
  // A remap made by lookup_remap has no tables: each segment or lane is looked up in the two
  // regions' indexes, which must outlive it.
  const Region* from = nullptr;
  const Region* to = nullptr;
};

// The window of the network around the origin, its graphs and its index.
Region build_region(const assets::TrafficSource& source, std::int32_t origin_x, std::int32_t origin_z, float radius);
std::shared_ptr<const RegionIndex> index_region(const Region& region);
std::optional<LaneKey> lane_key(const Region& region, std::uint32_t segment);
RegionRemap remap_region(const Region& old_region, const Region& new_region);
// The same remap for a few look-ups (a hand-over's cars and pedestrians): no tables when both
// regions have their indexes, else remap_region's.
RegionRemap lookup_remap(const Region& old_region, const Region& new_region);
// The new segment, window node or footway lane of an old one, from the tables or the indexes; none
// for one beyond the old region's.
std::optional<std::uint32_t> remapped_segment(const RegionRemap& remap, std::uint32_t segment);
std::optional<std::uint32_t> remapped_node(const RegionRemap& remap, std::uint32_t node);
std::optional<std::uint32_t> remapped_footway_node(const RegionRemap& remap, std::uint32_t lane);

}  // namespace brenvik::sim
