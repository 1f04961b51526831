#pragma once
// The police road blocks of the whole city, for a world whose single frame never moves: loaded
// once, on the thread "multisim-roadblocks" unless the world loads everything at once.

#include "brenvik/multisim/world.hpp"

namespace brenvik::multisim {

// The world tiles whose road blocks the police use.
inline constexpr std::int32_t first_road_block_tile = 1;
inline constexpr std::int32_t last_road_block_tile = 298;

struct RoadBlockJob {
  RoadBlockSender sender;
  assets::AssetFs assets;
};

// The body of the thread: loads the list, logs its size and sends it (dropped when the world is
// gone).
void road_block_thread(RoadBlockSender sender, const assets::AssetFs& assets);

}  // namespace brenvik::multisim
