#pragma once
// The animation block database: a grid of cells of 12 slots, each slot naming a run of block
// descriptors, and the search for the descriptors of a slot that fit a query best.

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

inline constexpr std::size_t blockdb_slots_per_cell = 12;
inline constexpr std::size_t blockdb_slot_size = 16;
inline constexpr std::size_t blockdb_descriptor_size = 56;

struct BlockSlot {
  std::uint32_t count = 0;
  std::uint32_t start = 0;
  std::int32_t fallback = -1;  // the column to try when nothing fits; negative for none
};

// A descriptor's 56 bytes, kept whole; the scoring reads the heading and signed bytes.
struct BlockDescriptor {
  std::array<std::uint8_t, blockdb_descriptor_size> bytes{};
  std::int32_t heading() const;                   // the i32 at +20, in degrees
  std::int32_t byte(std::size_t offset) const { return static_cast<std::int8_t>(bytes[offset]); }
};

struct BlockDb {
  std::vector<BlockSlot> slots;  // 12 per cell; cell c * rows + r
  std::vector<BlockDescriptor> descriptors;
  std::uint8_t columns = 0;
  std::uint8_t rows = 0;
};

// The query: 16 criteria, q5 an f32 heading in degrees stored as its bits, the others i32.
struct BlockQuery {
  std::array<std::int32_t, 16> values{};
  std::uint8_t row = 0;   // the grid row; it also selects the rule row
  std::uint8_t slot = 0;  // 0 to 11

  float heading() const { return std::bit_cast<float>(values[5]); }
  void set_heading(float degrees) { values[5] = std::bit_cast<std::int32_t>(degrees); }
};

// Per criterion: 0 ignore, 1 prefer, 2 require.
using BlockRules = std::array<std::uint8_t, 16>;

core::Result<BlockDb> parse_blockdb(std::span<const std::uint8_t> bytes);
BlockRules block_rules(const BlockQuery& query);
// None when a required criterion does not match.
std::optional<std::int32_t> score_block(const BlockQuery& query, const BlockDescriptor& descriptor,
                                        const BlockRules& rules);
// The best-scoring descriptor indices of the slot (column, query row, query slot), ascending,
// following the slots' fallback columns (at most 8 columns) when nothing fits.
std::vector<std::uint32_t> blockdb_best_blocks(const BlockDb& db, std::uint8_t column, const BlockQuery& query);

}  // namespace brenvik::assets
