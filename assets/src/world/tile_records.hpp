#pragma once
// Readers of the record chunks of a tile run, called by parse_world_tile.

#include "brenvik/assets/world/tile.hpp"

namespace brenvik::assets {

core::Result<std::vector<TileProxy>> read_proxies(const TileChunk& chunk);
core::Result<std::vector<TileStair>> read_stairs(const TileChunk& chunk);
core::Result<std::vector<TileConnect>> read_connects(const TileChunk& chunk);
core::Result<TileLights> read_lights(std::span<const std::uint8_t> data);
core::Result<std::vector<TilePortal>> read_portals(std::span<const std::uint8_t> data);
core::Result<TileProp> read_prop(const TileChunk& chunk);

}  // namespace brenvik::assets
