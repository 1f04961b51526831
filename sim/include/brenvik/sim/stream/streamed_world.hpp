#pragma once
// The static collision world of one floating frame: the group grid from groups.dat, the loaded
// sections of the groups near the frame's players, the index over them and the switch tables
// that insertion consults. Built and changed only by the thread that runs the shared world's
// step; read by any number of query threads while it does not change.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/assets/world/groups.hpp"
#include "brenvik/sim/grid/group_grid.hpp"
#include "brenvik/sim/stream/loaded_tile.hpp"
#include "brenvik/sim/tile_index/tile_index.hpp"

namespace brenvik::sim {

// A position (metres) kept for the world's users; a rebase shifts its x and z.
struct PositionCache {
  mutable std::mutex lock;
  std::optional<std::array<float, 3>> position;
};

struct StreamedWorld {
  assets::GroupsIndex groups;
  GroupGrid grid;
  std::vector<std::uint32_t> disabled_stairs_ids;
  TileIndex tile_index;
  std::unordered_set<std::uint32_t> failed_groups;
  std::unordered_map<std::uint32_t, bool> part_states;
  std::unordered_map<std::uint32_t, bool> default_part_states;
  std::unordered_map<std::uint32_t, std::uint32_t> switch_variants;
  std::unordered_map<std::uint32_t, std::uint32_t> default_switch_variants;
  std::map<std::uint32_t, std::vector<LoadedTile>> loaded;
  std::uint64_t generation = 0;
  std::unique_ptr<PositionCache> position_cache = std::make_unique<PositionCache>();
  std::optional<FrameOrigin> origin;  // present only for a groups.dat in its BIG2 form
  assets::AssetFs assets;
  std::uint64_t loads_started = 0;
  float load_radius = 0;  // metres
  float keep_radius = 0;  // load radius + 150 m
};

// The next value of the process-wide world generation counter (the first is 1).
std::uint64_t next_world_generation();

// The template world: groups.dat read and its grid built; nothing loaded.
core::Result<StreamedWorld> new_streamed_world(const assets::AssetFs& assets, float load_radius);
// A fresh world for a frame origin (metres), sharing the template's groups and assets.
StreamedWorld clone_streamed_world(const StreamedWorld& world, std::int32_t origin_x, std::int32_t origin_z);
// Moves a BIG2-form world's origin and every loaded section with it. The change must be a
// whole multiple of the collision cell (4 m), else nothing moves and an error is returned; a
// plain-form world keeps the absolute frame and is not changed.
core::Result<void> rebase_streamed_world(StreamedWorld& world, std::int32_t origin_x, std::int32_t origin_z);

inline std::uint64_t generation(const StreamedWorld& world) { return world.generation; }

// Rebuilds the index from the loaded map.
void rebuild_tile_index(StreamedWorld& world);

// The loaded section of a tile index ref.
const LoadedTile& section_of_ref(const StreamedWorld& world, std::uint32_t ref);

}  // namespace brenvik::sim
