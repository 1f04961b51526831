/*
 * Turns roadblk bytes into slots, one per whole record, and pairs them with the runs of a tile.
 * The walk holds the first roadblk chunk it meets until a fileEnd closes the run, then stores the
 * parsed slots under that fileEnd's value.
 */
#include "brenvik/assets/world/road_blocks.hpp"

#include <cstring>
#include <optional>

#include "brenvik/assets/world/chunks.hpp"
#include "brenvik/core/bytes.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {

using core::load_le;

std::vector<TileRoadBlock> parse_road_block_records(std::span<const std::uint8_t> data) {
  std::vector<TileRoadBlock> slots(data.size() / road_block_record);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::uint8_t* at = data.data() + road_block_record * i;
    // A record that starts with this word stays a default slot instead of being dropped, so slot i
    // is still record i.
    if (load_le<std::uint32_t>(at) == 0xCCCCCCCCu) continue;
    TileRoadBlock& slot = slots[i];
    slot.filled = true;
    slot.x = load_le<float>(at);
    slot.y = load_le<float>(at + 4);
    slot.z = load_le<float>(at + 8);
    slot.word_a = load_le<std::uint32_t>(at + 12);
    slot.word_b = load_le<std::uint32_t>(at + 16);
    slot.value = load_le<std::uint32_t>(at + 20);
    // A name may fill all 8 bytes with no nul, so the search stops there.
    const void* nul = std::memchr(at + 24, 0, 8);
    const std::size_t length = nul ? static_cast<const std::uint8_t*>(nul) - (at + 24) : 8;
    slot.name = core::decode_utf8_lossy(std::span(at + 24, length));
    slot.flags = at[35];
  }
  return slots;
}

core::Result<std::vector<TileRoadBlockRun>> parse_road_blocks(std::span<const std::uint8_t> tile) {
  const auto chunks = BRENVIK_TRY(walk_tile_chunks(tile));
  std::vector<TileRoadBlockRun> runs;
  std::optional<std::span<const std::uint8_t>> pending;
  for (const TileChunk& chunk : chunks) {
    if (chunk.tag == "roadblk") {
      if (!pending) pending = chunk.data;
    } else if (chunk.tag == "fileEnd" && pending) {
      // A run without a roadblk chunk adds no entry, so positions here need not follow the tile's
      // runs.
      runs.push_back({chunk.value, parse_road_block_records(*pending)});
      pending.reset();
    }
  }
  return runs;
}

}  // namespace brenvik::assets
