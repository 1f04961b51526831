#include "brenvik/game/peds/mod/block_choice.hpp"

#include <algorithm>

namespace brenvik::game {

std::vector<std::uint32_t> ped_clip_blocks(const assets::BlockDb& db, const assets::BlockQuery& query) {
  std::vector<std::uint32_t> blocks = assets::blockdb_best_blocks(db, ped_block_column, query);
  if (query.row != 0) return blocks;
  // Both lists are ascending without repeats, so the repeat test is a binary search in the first
  // list: a database of many tied blocks costs n log n, not n².
  const std::size_t first = blocks.size();
  for (const std::uint32_t b : assets::blockdb_best_blocks(db, generic_block_column, query))
    if (!std::binary_search(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(first), b))
      blocks.push_back(b);
  return blocks;
}

}  // namespace brenvik::game
