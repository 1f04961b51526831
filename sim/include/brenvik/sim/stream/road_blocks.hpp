#pragma once
// Reading one world tile file, and the police road blocks of its "roadblk" chunks grouped per
// chunk with their centre.

#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/assets/big2/decode.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/assets/world/road_blocks.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::sim {

struct RoadBlockGroup {
  std::vector<assets::TileRoadBlock> records;  // every record, empty ones included (cm)
  std::uint32_t id = 0;                        // the section number
  game::Vec3 centre;                           // mean of the non-empty records, metres
};

// A tile file's content: the file as read, or its decompressed frames (then `read` is empty).
struct TileFile {
  core::Bytes read;
  assets::DecodedBytes content;  // a view of `read`, or the decompressed buffer

  std::span<const std::uint8_t> bytes() const { return content.span(); }
};

// "bigfiles/{group}.big", decompressed when it is a zstd frame.
core::Result<TileFile> read_world_tile(const assets::AssetFs& assets, std::uint32_t group);

// The road block groups of one tile file. A tile that cannot be read or whose chunks do not
// parse gives the empty list; the error is logged once at warning level.
std::vector<RoadBlockGroup> read_tile_road_blocks(const assets::AssetFs& assets, std::int32_t tile);

// None when every record is empty.
std::optional<RoadBlockGroup> collect_tile_road_blocks(std::uint32_t id, std::vector<assets::TileRoadBlock> records);

}  // namespace brenvik::sim
