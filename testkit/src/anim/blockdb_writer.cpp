/*
 * Writes a block database: the grid size, twelve 16-byte slot records per cell, then the
 * descriptors. Tests fill the spec through slot and block_descriptor first.
 */
#include "brenvik/testkit/anim/blockdb_writer.hpp"

#include <cstring>

namespace brenvik::testkit {

BlockSlotSpec& BlockDbSpec::slot(std::uint8_t column, std::uint8_t row, std::uint8_t index) {
  // Set columns and rows before the first call, as the index and the resize to the full grid
  // depend on them. With 3 rows, column 1, row 2, index 5 is (3 + 2) * 12 + 5 = 65.
  const std::size_t at = (std::size_t{column} * rows + row) * 12 + index;
  if (slots.size() <= at) slots.resize(std::size_t{columns} * rows * 12);
  return slots.at(at);
}

BlockDescriptorBytes block_descriptor(std::int32_t heading,
                                      std::initializer_list<std::pair<std::size_t, std::int8_t>> bytes) {
  BlockDescriptorBytes out{};
  std::memcpy(out.data() + 20, &heading, 4);
  for (const auto& [offset, value] : bytes) out.at(offset) = static_cast<std::uint8_t>(value);
  return out;
}

Bytes write_blockdb(const BlockDbSpec& spec) {
  ByteWriter out;
  out.u8(spec.columns).zeros(3).u8(spec.rows).zeros(3);
  const std::size_t slot_count = std::size_t{spec.columns} * spec.rows * 12;
  for (std::size_t i = 0; i < slot_count; ++i) {
    // Slots the spec never reached are written with default values, so the table has its full
    // length.
    const BlockSlotSpec s = i < spec.slots.size() ? spec.slots[i] : BlockSlotSpec{};
    out.u32(0).u32(s.count).u32(s.start).i32(s.fallback);
  }
  out.u32(static_cast<std::uint32_t>(spec.descriptors.size())).zeros(4);
  for (const auto& d : spec.descriptors) out.raw(d);
  return out.take();
}

}  // namespace brenvik::testkit
