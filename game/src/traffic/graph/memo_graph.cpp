/*
 * Loads the road graph through the file system's memo, building it from the memoised traffic
 * network; if the network fails to load, its error is returned and nothing is built.
 */
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/game/traffic/graph/build.hpp"

namespace brenvik::game::traffic {

core::Result<std::shared_ptr<const RoadGraph>> memo_road_graph(const assets::AssetFs& fs) {
  return assets::get_or_load<RoadGraph>(fs, road_graph_memo_key, [](const assets::AssetFs& from) -> core::Result<RoadGraph> {
    const auto network = BRENVIK_TRY(assets::memo_traffic_network(from));
    return build_road_graph(*network);
  });
}

}  // namespace brenvik::game::traffic
