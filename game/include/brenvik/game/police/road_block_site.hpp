#pragma once
// A police road-block site made from the road-block records of a world tile.

#include <cstdint>
#include <span>

#include "brenvik/assets/world/road_blocks.hpp"
#include "brenvik/game/police/police_state.hpp"

namespace brenvik::game {

// Empty slots are skipped; a nameless slot that is neither an officer post (flags 2) nor a
// marker (flags 4) is a plain value; every other slot is a placed item at its position in
// centimetres, its heading the bits of its first word (0 when those are not a finite number).
RoadBlockSite road_block_site(std::uint32_t id, const Vec3& centre, std::span<const assets::TileRoadBlock> records);

}  // namespace brenvik::game
