#include "brenvik/game/peds/mod/block_choice.hpp"

#include <algorithm>

namespace brenvik::game {

std::vector<std::uint32_t> ped_clip_blocks(const assets::BlockDb& db, const assets::BlockQuery& query) {
  std::vector<std::uint32_t> blocks = assets::blockdb_best_blocks(db, ped_block_column, query);
  if (query.row != 0) return blocks;
  for (const std::uint32_t b : assets::blockdb_best_blocks(db, generic_block_column, query))
    if (std::find(blocks.begin(), blocks.end(), b) == blocks.end()) blocks.push_back(b);
  return blocks;
}

}  // namespace brenvik::game
