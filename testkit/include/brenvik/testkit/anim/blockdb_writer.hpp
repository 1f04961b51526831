#pragma once
// Writer of the animation block database (blockdb.bin): a grid of cells of 12 slots naming runs
// of 56-byte block descriptors.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit {

struct BlockSlotSpec {
  std::uint32_t count = 0;
  std::uint32_t start = 0;
  std::int32_t fallback = -1;
};

using BlockDescriptorBytes = std::array<std::uint8_t, 56>;

struct BlockDbSpec {
  std::uint8_t columns = 0;
  std::uint8_t rows = 0;
  // Slot s of the cell (column c, row r) is slots[(c * rows + r) * 12 + s]; missing slots are empty.
  std::vector<BlockSlotSpec> slots;
  std::vector<BlockDescriptorBytes> descriptors;

  BlockSlotSpec& slot(std::uint8_t column, std::uint8_t row, std::uint8_t index);
};

// A descriptor with the heading (i32 at +20) and the given signed bytes at their offsets.
BlockDescriptorBytes block_descriptor(std::int32_t heading,
                                      std::initializer_list<std::pair<std::size_t, std::int8_t>> bytes = {});

Bytes write_blockdb(const BlockDbSpec& spec);

}  // namespace brenvik::testkit
