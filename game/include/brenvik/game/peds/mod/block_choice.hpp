#pragma once
// The animation blocks that fit one pedestrian motion: the pedestrians' column of the block
// database, and for motions of grid row 0 the generic column as well.

#include <cstdint>
#include <vector>

#include "brenvik/assets/anim/blockdb.hpp"

namespace brenvik::game {

inline constexpr std::uint8_t ped_block_column = 4;
inline constexpr std::uint8_t generic_block_column = 0;

// Column 4's best blocks, then (for a query of row 0) column 0's that are not listed yet.
std::vector<std::uint32_t> ped_clip_blocks(const assets::BlockDb& db, const assets::BlockQuery& query);

}  // namespace brenvik::game
