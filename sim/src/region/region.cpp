/*
 * Builds the road and footway graphs around an origin and carries indices from one such region
 * over to the next. Segment, node and lane indices hold only within their own region, so matching
 * goes through the network's ids: node_ids, link_ids and, for segments, a LaneKey made from link
 * ids. index_region prepares the searches from those ids back to indices. A remap is either a set
 * of finished tables from remap_region or a pair of region pointers from lookup_remap, and the
 * remapped functions answer from whichever it holds.
 */
#include "brenvik/sim/region/region.hpp"

#include <algorithm>
#include <unordered_map>

#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/game/traffic/graph/build.hpp"

namespace brenvik::sim {

namespace {

// Keys in the order kind, first, second.
bool key_before(const LaneKey& a, const LaneKey& b) {
  // The sort in index_region and the binary search in segment_of_key must both use this order, or
  // keys that are present would be missed.
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.first != b.first) return a.first < b.first;
  return a.second < b.second;
}

// Network indices are u32; the key holds them as i32 bit patterns.
std::int32_t as_key(std::uint32_t id) { return static_cast<std::int32_t>(id); }

// Connectors belong to no single link and give nullopt, which is how lane_key tells them from
// lanes and cycle paths.
std::optional<std::uint32_t> link_of(const game::traffic::SegmentKind& kind) {
  if (const auto* l = std::get_if<game::traffic::Lane>(&kind)) return l->link;
  if (const auto* c = std::get_if<game::traffic::CyclePath>(&kind)) return c->link;
  return std::nullopt;
}

// The key's kind: 0 lane, 1 cycle path, 2 connector, 3 cycle connector.
std::uint8_t key_kind(const game::traffic::SegmentKind& kind) {
  if (std::holds_alternative<game::traffic::Lane>(kind)) return 0;
  if (std::holds_alternative<game::traffic::CyclePath>(kind)) return 1;
  if (std::holds_alternative<game::traffic::Connector>(kind)) return 2;
  return 3;
}

}  // namespace

struct KeyedSegment {
  LaneKey key;
  std::uint32_t segment = 0;
};

struct RegionIndex {
  // Has an entry for every segment, empty where no key could be made, so a segment index can be
  // used on it directly.
  std::vector<std::optional<LaneKey>> keys;  // per segment
  // The last segment of each key, sorted by key: 16 bytes a segment, where a hash map of them
  // takes 56 (1.5 MB more in a region of 37,000 segments).
  std::vector<KeyedSegment> segments;
  std::unordered_map<std::uint32_t, std::uint32_t> nodes;  // network node -> the last window node
  std::unordered_map<std::uint32_t, std::uint32_t> lanes;  // network link -> the last footway lane on it
};

std::shared_ptr<const RegionIndex> index_region(const Region& region) {
  auto index = std::make_shared<RegionIndex>();
  const auto count = static_cast<std::uint32_t>(region.road_graph ? region.road_graph->segments.size() : 0);
  index->keys.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // lane_key reads the road graph and link_ids, so both must be in the region before it is
    // indexed.
    index->keys.push_back(lane_key(region, i));
    if (index->keys.back()) index->segments.push_back({*index->keys.back(), i});
  }
  // In key order, the segments of one key ascending; of those the last is kept.
  std::ranges::stable_sort(index->segments, key_before, &KeyedSegment::key);
  auto& keyed = index->segments;
  // Compacts in place: a repeated key overwrites the entry kept last. The sorted run A4, A9, B2
  // becomes A9, B2, with kept ending at 2.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (kept > 0 && keyed[kept - 1].key == keyed[i].key)
      keyed[kept - 1] = keyed[i];
    else
      keyed[kept++] = keyed[i];
  }
  keyed.resize(kept);
  keyed.shrink_to_fit();
  // Plain assignment lets a later window node replace an earlier one with the same network id.
  for (std::uint32_t j = 0; j < region.node_ids.size(); ++j) index->nodes[region.node_ids[j]] = j;
  if (region.footways)
    for (std::uint32_t j = 0; j < region.footways->lanes.size(); ++j)
      if (region.footways->lanes[j].link < region.link_ids.size())
        index->lanes[region.link_ids[region.footways->lanes[j].link]] = j;
  return index;
}

Region build_region(const assets::TrafficSource& source, std::int32_t origin_x, std::int32_t origin_z, float radius) {
  assets::TrafficWindow window = assets::traffic_source_window(source, origin_x, origin_z, radius);
  Region region;
  region.road_graph = std::make_shared<const game::traffic::RoadGraph>(game::traffic::build_road_graph(window.network));
  region.footways = std::make_shared<const game::FootwayGraph>(game::build_footways(window.network));
  // The id lists are moved out only after both graphs are built from the window's network.
  region.node_ids = std::move(window.node_origin);
  region.link_ids = std::move(window.link_origin);
  region.origin_x = origin_x;
  region.origin_z = origin_z;
  region.radius = radius;
  // Must come last, since index_region reads the graphs and id lists set above.
  region.index = index_region(region);
  return region;
}

// A lane or cycle path is known by its network link, with -1 as second; a connector by the links
// of its two ends. If window links 3 and 5 are network links 120 and 88, a connector from a lane
// on 3 to a lane on 5 has the key {2, 120, 88}. Any index out of range gives no key, and the
// segment then has no counterpart in another region.
std::optional<LaneKey> lane_key(const Region& region, std::uint32_t segment) {
  if (!region.road_graph || segment >= region.road_graph->segments.size()) return std::nullopt;
  const auto& segments = region.road_graph->segments;
  const auto& kind = segments[segment].kind;
  if (const auto link = link_of(kind)) {
    if (*link >= region.link_ids.size()) return std::nullopt;
    return LaneKey{key_kind(kind), as_key(region.link_ids[*link]), -1};
  }
  const auto ends = game::traffic::connector_ends_of(kind);
  if (!ends || ends->from >= segments.size() || ends->to >= segments.size()) return std::nullopt;
  // An end that is itself a connector has no link, so such a segment gets no key.
  const auto from = link_of(segments[ends->from].kind), to = link_of(segments[ends->to].kind);
  if (!from || !to || *from >= region.link_ids.size() || *to >= region.link_ids.size()) return std::nullopt;
  return LaneKey{key_kind(kind), as_key(region.link_ids[*from]), as_key(region.link_ids[*to])};
}

namespace {

std::optional<std::uint32_t> segment_of_key(const RegionIndex& index, const LaneKey& key) {
  const auto it = std::ranges::lower_bound(index.segments, key, key_before, &KeyedSegment::key);
  // lower_bound stops at the first key not less than the one sought, which may be a different key.
  if (it == index.segments.end() || !(it->key == key)) return std::nullopt;
  return it->segment;
}

}  // namespace

// The tables run parallel to the old region's segments, nodes and footway lanes. Something that
// has gone still gets an empty entry, because dropping it would shift the ones after it.
RegionRemap remap_region(const Region& old_region, const Region& new_region) {
  // The regions' own indexes when they have them (made off the step's thread with the region).
  const std::shared_ptr<const RegionIndex> from = old_region.index ? old_region.index : index_region(old_region);
  const std::shared_ptr<const RegionIndex> to = new_region.index ? new_region.index : index_region(new_region);
  RegionRemap remap;
  remap.segments.reserve(from->keys.size());
  for (const std::optional<LaneKey>& key : from->keys) {
    std::optional<std::uint32_t> at;
    if (key)
      at = segment_of_key(*to, *key);
    remap.segments.push_back(at);
  }
  remap.nodes.reserve(old_region.node_ids.size());
  for (const std::uint32_t id : old_region.node_ids) {
    const auto it = to->nodes.find(id);
    remap.nodes.push_back(it != to->nodes.end() ? std::optional<std::uint32_t>(it->second) : std::nullopt);
  }
  // A footway node is a lane; its window link is the lane's `link`.
  static const std::vector<game::PavementLane> no_lanes;
  const auto& old_lanes = old_region.footways ? old_region.footways->lanes : no_lanes;
  remap.footway_nodes.reserve(old_lanes.size());
  for (const auto& lane : old_lanes) {
    std::optional<std::uint32_t> at;
    if (lane.link < old_region.link_ids.size())
      if (const auto it = to->lanes.find(old_region.link_ids[lane.link]); it != to->lanes.end()) at = it->second;
    remap.footway_nodes.push_back(at);
  }
  return remap;
}

// Does no work per segment: the answers are searched when asked for. The remap holds plain
// pointers, so both regions must outlive it and stay where they are. Without both indexes it falls
// back to full tables.
RegionRemap lookup_remap(const Region& old_region, const Region& new_region) {
  if (!old_region.index || !new_region.index) return remap_region(old_region, new_region);
  RegionRemap remap;
  remap.from = &old_region;
  remap.to = &new_region;
  return remap;
}

namespace {

template <class Map, class Key>
std::optional<std::uint32_t> found(const Map& map, const Key& key) {
  const auto it = map.find(key);
  return it != map.end() ? std::optional<std::uint32_t>(it->second) : std::nullopt;
}

std::optional<std::uint32_t> from_table(const std::vector<std::optional<std::uint32_t>>& table, std::uint32_t i) {
  // An index beyond the table reads as no counterpart.
  return i < table.size() ? table[i] : std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> remapped_segment(const RegionRemap& remap, std::uint32_t segment) {
  // A null from means that the remap carries tables. Otherwise lookup_remap has made sure that
  // both regions have an index, so those pointers are not tested here.
  if (!remap.from) return from_table(remap.segments, segment);
  const auto& keys = remap.from->index->keys;
  if (segment >= keys.size() || !keys[segment]) return std::nullopt;
  return segment_of_key(*remap.to->index, *keys[segment]);
}

std::optional<std::uint32_t> remapped_node(const RegionRemap& remap, std::uint32_t node) {
  if (!remap.from) return from_table(remap.nodes, node);
  if (node >= remap.from->node_ids.size()) return std::nullopt;
  return found(remap.to->index->nodes, remap.from->node_ids[node]);
}

std::optional<std::uint32_t> remapped_footway_node(const RegionRemap& remap, std::uint32_t lane) {
  if (!remap.from) return from_table(remap.footway_nodes, lane);
  const Region& from = *remap.from;
  if (!from.footways || lane >= from.footways->lanes.size()) return std::nullopt;
  // Goes from lane to window link to network link, as remap_region does, so both kinds of remap
  // give the same answer.
  const std::uint32_t link = from.footways->lanes[lane].link;
  if (link >= from.link_ids.size()) return std::nullopt;
  return found(remap.to->index->lanes, from.link_ids[link]);
}

}  // namespace brenvik::sim
