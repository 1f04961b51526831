/*
 * Gathers the road block groups of the tiles that have an archive, reading the tiles in parallel,
 * and sends them on as one shared, read-only list.
 */
#include "police_road_blocks.hpp"

#include <fmt/format.h>

#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "world_log.hpp"

namespace brenvik::multisim {

RoadBlockList load_police_road_blocks(const assets::AssetFs& assets) {
  std::vector<std::int32_t> tiles;
  for (std::int32_t tile = first_road_block_tile; tile <= last_road_block_tile; ++tile)
    if (assets::asset_exists(assets, fmt::format("bigfiles/{}.big", tile))) tiles.push_back(tile);
  // Each task writes only its own slot, so no lock is needed, and the joined list follows
  // ascending tile number whichever read ends first.
  std::vector<std::vector<sim::RoadBlockGroup>> per_tile(tiles.size());
  core::streaming_thread_pool().for_each(
      tiles.size(), [&](std::size_t i) { per_tile[i] = sim::read_tile_road_blocks(assets, tiles[i]); });
  RoadBlockList list;
  for (auto& groups : per_tile)
    for (auto& group : groups) list.push_back(std::move(group));
  return list;
}

void road_block_thread(RoadBlockSender sender, const assets::AssetFs& assets) {
  auto list = std::make_shared<const RoadBlockList>(load_police_road_blocks(assets));
  // The size is logged before the send, which moves the list away.
  world_log().info("multisim: {} police road blocks", list->size());
  sender.send(std::move(list));
}

}  // namespace brenvik::multisim
