#include "brenvik/sim/region/region.hpp"

#include <unordered_map>

#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/game/traffic/graph/build.hpp"

namespace brenvik::sim {

namespace {

struct LaneKeyHash {
  std::size_t operator()(const LaneKey& k) const {
    const std::uint64_t a = (std::uint64_t{k.kind} << 32) ^ static_cast<std::uint32_t>(k.first);
    return std::hash<std::uint64_t>{}(a * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(k.second));
  }
};

// Network indices are u32; the key holds them as i32 bit patterns.
std::int32_t as_key(std::uint32_t id) { return static_cast<std::int32_t>(id); }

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

Region build_region(const assets::TrafficSource& source, std::int32_t origin_x, std::int32_t origin_z, float radius) {
  assets::TrafficWindow window = assets::traffic_source_window(source, origin_x, origin_z, radius);
  Region region;
  region.road_graph = std::make_shared<const game::traffic::RoadGraph>(game::traffic::build_road_graph(window.network));
  region.footways = std::make_shared<const game::FootwayGraph>(game::build_footways(window.network));
  region.node_ids = std::move(window.node_origin);
  region.link_ids = std::move(window.link_origin);
  region.origin_x = origin_x;
  region.origin_z = origin_z;
  region.radius = radius;
  return region;
}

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
  const auto from = link_of(segments[ends->from].kind), to = link_of(segments[ends->to].kind);
  if (!from || !to || *from >= region.link_ids.size() || *to >= region.link_ids.size()) return std::nullopt;
  return LaneKey{key_kind(kind), as_key(region.link_ids[*from]), as_key(region.link_ids[*to])};
}

RegionRemap remap_region(const Region& old_region, const Region& new_region) {
  RegionRemap remap;
  std::unordered_map<LaneKey, std::uint32_t, LaneKeyHash> segments;
  const auto count_of = [](const Region& r) {
    return static_cast<std::uint32_t>(r.road_graph ? r.road_graph->segments.size() : 0);
  };
  const std::uint32_t new_count = count_of(new_region);
  for (std::uint32_t i = 0; i < new_count; ++i)
    if (const auto key = lane_key(new_region, i)) segments[*key] = i;
  const std::uint32_t old_count = count_of(old_region);
  remap.segments.reserve(old_count);
  for (std::uint32_t i = 0; i < old_count; ++i) {
    std::optional<std::uint32_t> to;
    if (const auto key = lane_key(old_region, i); key && !segments.empty())
      if (const auto it = segments.find(*key); it != segments.end()) to = it->second;
    remap.segments.push_back(to);
  }

  std::unordered_map<std::uint32_t, std::uint32_t> nodes;
  for (std::uint32_t j = 0; j < new_region.node_ids.size(); ++j) nodes[new_region.node_ids[j]] = j;
  remap.nodes.reserve(old_region.node_ids.size());
  for (const std::uint32_t id : old_region.node_ids) {
    const auto it = nodes.find(id);
    remap.nodes.push_back(it != nodes.end() ? std::optional<std::uint32_t>(it->second) : std::nullopt);
  }

  // A footway node is a lane; its window link is the lane's `link`.
  std::unordered_map<std::uint32_t, std::uint32_t> lanes;
  static const std::vector<game::PavementLane> no_lanes;
  const auto& new_lanes = new_region.footways ? new_region.footways->lanes : no_lanes;
  for (std::uint32_t j = 0; j < new_lanes.size(); ++j)
    if (new_lanes[j].link < new_region.link_ids.size()) lanes[new_region.link_ids[new_lanes[j].link]] = j;
  const auto& old_lanes = old_region.footways ? old_region.footways->lanes : no_lanes;
  remap.footway_nodes.reserve(old_lanes.size());
  for (const auto& lane : old_lanes) {
    std::optional<std::uint32_t> to;
    if (lane.link < old_region.link_ids.size())
      if (const auto it = lanes.find(old_region.link_ids[lane.link]); it != lanes.end()) to = it->second;
    remap.footway_nodes.push_back(to);
  }
  return remap;
}

}  // namespace brenvik::sim
