#pragma once
// Building the complete road graph from a traffic network, and the whole city's graph kept in
// the asset memo.

#include <memory>

#include "brenvik/core/error.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::assets {
struct AssetFs;
}

namespace brenvik::game::traffic {

// Lanes, connectors with their conflicts, cycle paths and their connectors, spatial hashes,
// neighbours and rows, the spawn weight bound and the side traffic keeps to. Links with
// non-finite coordinates or no length are left out with a warning naming the link.
RoadGraph build_road_graph(const assets::TrafficNetwork& network);

// The graph of the whole network, built once per process under "traffic/road-graph".
core::Result<std::shared_ptr<const RoadGraph>> memo_road_graph(const assets::AssetFs& fs);
inline constexpr std::string_view road_graph_memo_key = "traffic/road-graph";

}  // namespace brenvik::game::traffic
