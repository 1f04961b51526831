#pragma once
// Road block slots of "roadblk" chunks (36-byte records; a slot whose first four bytes are
// CC CC CC CC is empty), and the road blocks of a whole tile file, run by run.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

struct TileRoadBlock {
  bool filled = false;  // an empty slot carries nothing else
  float x = 0, y = 0, z = 0;  // cm
  // Meaning not known: kept as read, so that a writer can give them back unchanged.
  std::uint32_t word_a = 0;
  std::uint32_t word_b = 0;
  std::uint32_t value = 0;
  std::string name = {};
  std::uint8_t flags = 0;
};

inline constexpr std::size_t road_block_record = 36;
inline constexpr std::uint8_t road_block_instance_flag = 0x04;

struct TileRoadBlockRun {
  std::uint32_t end_value = 0;  // header value of the run's "fileEnd" chunk
  std::vector<TileRoadBlock> blocks;
};

std::vector<TileRoadBlock> parse_road_block_records(std::span<const std::uint8_t> data);

// The first "roadblk" chunk of every run closed by a "fileEnd" chunk.
core::Result<std::vector<TileRoadBlockRun>> parse_road_blocks(std::span<const std::uint8_t> tile);

}  // namespace brenvik::assets
