/*
 * Creates streamed worlds, moves their frame and keeps the index over their loaded sections. A
 * world starts with a group grid and radii but nothing loaded; the stream update fills it later.
 * Whether it has an origin decides if its coordinates can be rebased at all. Changes to the frame
 * or the loaded set take a fresh generation number, so holders of derived data can notice them.
 */
#include "brenvik/sim/stream/streamed_world.hpp"

#include <atomic>
#include <cstring>

#include "brenvik/sim/stream/shift.hpp"

namespace brenvik::sim {
namespace {

// One counter for all worlds, so two worlds do not share a generation number.
std::atomic<std::uint64_t> world_generation_counter{1};

StreamedWorld empty_world(assets::GroupsIndex groups, std::optional<FrameOrigin> origin) {
  StreamedWorld world;
  // The grid is built from groups before they are moved away.
  world.grid = build_group_grid(groups, origin);
  world.groups = std::move(groups);
  world.origin = origin;
  world.generation = next_world_generation();
  return world;
}

}  // namespace

std::uint64_t next_world_generation() { return world_generation_counter.fetch_add(1); }

core::Result<StreamedWorld> new_streamed_world(const assets::AssetFs& assets, float load_radius) {
  const core::Bytes bytes = BRENVIK_TRY(assets::read_patched_file(assets, "bigfiles/groups.dat"));
  auto index = BRENVIK_TRY_CTX(assets::parse_groups_dat(bytes), "groups.dat");
  // The size test keeps memcmp inside the buffer. Only a file with this mark gets an origin.
  const bool big2 = bytes.size() >= 4 && std::memcmp(bytes.data(), "BIG2", 4) == 0;
  StreamedWorld world = empty_world(std::move(index), big2 ? std::optional(FrameOrigin{0, 0}) : std::nullopt);
  world.assets = assets;
  world.load_radius = load_radius;
  world.keep_radius = load_radius + 150.0f;
  return world;
}

// Takes over files, groups and radii but none of the loaded sections. The given x and z count only
// if the source has an origin.
StreamedWorld clone_streamed_world(const StreamedWorld& t, std::int32_t x, std::int32_t z) {
  StreamedWorld world = empty_world(t.groups, t.origin ? std::optional(FrameOrigin{x, z}) : std::nullopt);
  world.assets = t.assets;
  world.load_radius = t.load_radius;
  world.keep_radius = t.keep_radius;
  return world;
}

core::Result<void> rebase_streamed_world(StreamedWorld& world, std::int32_t x, std::int32_t z) {
  if (!world.origin) return {};
  // Widened first, so that the difference of two 32-bit values cannot overflow.
  const std::int64_t dx = std::int64_t{x} - world.origin->x, dz = std::int64_t{z} - world.origin->z;
  // The loaded grids move by whole 4 m cells; any other shift would misalign them.
  if (dx % 4 != 0 || dz % 4 != 0)
    return core::fail("frame shift ({}, {}) m is not a whole number of 4 m collision cells", dx, dz);
  world.origin = FrameOrigin{x, z};
  world.grid.entries = collect_group_entries(world.groups, world.origin);
  const Vec3 shift{static_cast<float>(dx), 0, static_cast<float>(dz)};
  for (auto& [group, sections] : world.loaded)
    for (LoadedTile& section : sections) shift_loaded_tile(section, shift);
  {
    // The cached position must follow the frame too, or it would still be relative to the old
    // origin.
    std::lock_guard lock(world.position_cache->lock);
    if (world.position_cache->position) {
      (*world.position_cache->position)[0] -= shift.x;
      (*world.position_cache->position)[2] -= shift.z;
    }
  }
  world.generation = next_world_generation();
  rebuild_tile_index(world);
  return {};
}

void rebuild_tile_index(StreamedWorld& world) {
  std::vector<TileIndexEntry> entries;
  for (const auto& [group, sections] : world.loaded)
    for (std::size_t k = 0; k < sections.size(); ++k) {
      const TileCollision& c = sections[k].collision;
      entries.push_back({group, static_cast<std::uint32_t>(k), sections[k].section_number, !c.triangles.empty(),
                         c.bounds});
    }
  world.tile_index = build_tile_index(entries);
}

// Throws std::out_of_range for an unknown ref. The reference returned lasts only until the group
// is dropped or replaced.
const LoadedTile& section_of_ref(const StreamedWorld& world, std::uint32_t ref) {
  const auto& [group, position] = world.tile_index.refs.at(ref);
  return world.loaded.at(group).at(position);
}

}  // namespace brenvik::sim
