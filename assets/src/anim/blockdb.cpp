/*
 * Parses a block database and picks from it the blocks that fit a query best. The database is a
 * grid of cells, column by row, whose slots each name a run of fixed-size descriptors in one
 * shared list. A search takes one row of rules for the whole query, scores the descriptors of the
 * slot's run against it and returns the indices that tie for the highest score. When a run yields
 * nothing, the search moves to the fallback column named by the slot, with row, slot and rules
 * unchanged.
 */
#include "brenvik/assets/anim/blockdb.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "brenvik/core/bytes.hpp"
#include "brenvik/core/num.hpp"

namespace brenvik::assets {

using core::load_le;

std::int32_t BlockDescriptor::heading() const { return load_le<std::int32_t>(bytes.data() + 20); }

// The layout is 8 header bytes, the grid, 8 bytes that start with the descriptor count, then the
// descriptors. Each size is checked before the part is read, and bytes after the last descriptor
// are ignored.
core::Result<BlockDb> parse_blockdb(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return core::fail("blockdb too small");
  BlockDb db;
  db.columns = bytes[0];
  db.rows = bytes[4];
  // Both dimensions are single bytes, so there are at most 255 x 255 = 65,025 cells.
  const std::size_t cells = std::size_t{db.columns} * db.rows;
  const std::size_t grid_end = 8 + cells * blockdb_slots_per_cell * blockdb_slot_size;
  if (bytes.size() < grid_end + 8) return core::fail("blockdb grid overruns");
  // Widened to 64 bits so that a huge count cannot wrap in the multiplication below and pass the
  // size check.
  const std::uint64_t count = load_le<std::uint32_t>(bytes.data() + grid_end);
  if (bytes.size() < grid_end + 8 + count * blockdb_descriptor_size) return core::fail("blockdb descriptors overrun");

  db.slots.resize(cells * blockdb_slots_per_cell);
  for (std::size_t i = 0; i < db.slots.size(); ++i) {
    const auto* p = bytes.data() + 8 + i * blockdb_slot_size;
    // The first four bytes of a slot record are skipped.
    db.slots[i] = {load_le<std::uint32_t>(p + 4), load_le<std::uint32_t>(p + 8), load_le<std::int32_t>(p + 12)};
  }
  db.descriptors.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* p = bytes.data() + grid_end + 8 + i * blockdb_descriptor_size;
    std::copy(p, p + blockdb_descriptor_size, db.descriptors[i].bytes.begin());
  }
  return db;
}

namespace {

// Rule rows 0 to 37; rows above 37 ignore every criterion.
constexpr std::array<BlockRules, 38> rule_rows = {{
    {2, 1, 0, 2, 2, 2, 1, 2, 2, 1, 0, 2, 2, 2, 2, 0},  // 0
    {1, 1, 1, 1, 2, 0, 0, 0, 1, 1, 2, 0, 1, 2, 2, 1},
    {0, 0, 1, 1, 2, 0, 0, 0, 2, 1, 2, 1, 1, 2, 2, 0},
    {2, 1, 0, 2, 0, 2, 1, 0, 2, 2, 0, 0, 2, 0, 0, 0},
    {0, 2, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 2, 0, 0, 1, 2, 0, 1, 0, 2, 1, 0, 0, 0},  // 5
    {0, 1, 0, 2, 2, 0, 1, 2, 2, 1, 1, 0, 1, 2, 0, 1},
    {2, 2, 0, 2, 0, 2, 1, 2, 2, 1, 0, 2, 0, 2, 2, 0},
    {2, 2, 1, 2, 0, 2, 1, 0, 2, 1, 0, 1, 2, 2, 2, 0},
    {2, 2, 0, 2, 0, 2, 1, 2, 2, 0, 0, 2, 0, 2, 2, 0},
    {2, 2, 0, 2, 0, 2, 1, 2, 2, 1, 0, 2, 0, 2, 2, 0},  // 10
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 0},
    {2, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 0},
    {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0},
    {0, 2, 0, 2, 2, 0, 1, 0, 0, 2, 0, 0, 1, 0, 0, 0},
    {0, 0, 0, 2, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0},  // 15
    {0, 1, 0, 2, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 2, 2},
    {0, 2, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0},
    {0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 1, 0, 0, 0},
    {0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 20
    {0, 1, 0, 2, 0, 0, 1, 0, 0, 1, 0, 1, 2, 2, 0, 0},
    {2, 1, 0, 2, 0, 2, 1, 2, 2, 1, 0, 0, 2, 0, 0, 0},
    {0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {2, 2, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 2, 0, 0, 0},
    {0, 1, 0, 2, 0, 0, 1, 0, 0, 1, 0, 0, 1, 2, 0, 0},  // 25
    {2, 2, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 2, 0, 1, 0, 0, 1, 2, 2, 1, 1, 0, 0, 2, 2, 0},
    {1, 2, 0, 1, 0, 0, 1, 2, 2, 1, 1, 0, 0, 2, 2, 0},
    {1, 2, 0, 1, 0, 0, 1, 0, 2, 1, 0, 2, 0, 1, 2, 0},  // 30
    {0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0},
    {0, 0, 1, 1, 2, 0, 0, 0, 2, 1, 2, 1, 1, 2, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 35
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {2, 1, 1, 2, 0, 2, 1, 2, 2, 1, 1, 2, 2, 2, 2, 0},
}};

// The descriptor byte each criterion compares with (criteria 3 and 5 have their own rules).
constexpr std::array<std::size_t, 16> criterion_byte = {35, 39, 40, 41, 45, 0, 36, 38, 43, 46, 44, 48, 37, 49, 51, 52};

// The scoring works in 64 bits, so that extreme query values cannot overflow.
struct Score {
  // Starts at 1, so a block that meets no preference still has a score and can be returned.
  std::int64_t total = 1;
  bool rejected = false;
};

// A criterion that adds 1 when equal under "prefer".
void equal_rule(const BlockQuery& q, const BlockDescriptor& d, const BlockRules& rules, std::size_t i, Score& score) {
  const bool equal = q.values[i] == d.byte(criterion_byte[i]);
  if (rules[i] == 1 && equal) score.total += 1;
  // A required criterion only filters: a match adds nothing to the total.
  if (rules[i] == 2 && !equal) score.rejected = true;
}

// A criterion that, under "prefer", adds (q - b + 100) / 10 when the byte is at least q.
void threshold_rule(const BlockQuery& q, const BlockDescriptor& d, const BlockRules& rules, std::size_t i, Score& score) {
  const std::int64_t query = q.values[i];
  const std::int64_t b = d.byte(criterion_byte[i]);
  // An equal byte adds 10 and a byte 20 above the query adds 8. A byte more than 100 above can
  // lower the total: 120 above gives -20 / 10 = -2. A byte below the query adds nothing.
  if (rules[i] == 1 && b >= query) score.total += (query - b + 100) / 10;
  if (rules[i] == 2 && b != query) score.rejected = true;
}

}  // namespace

// Row 0 has a second form: when values[7] is set, row 37 takes its place. A row of zeros gives
// every block the score 1, so a whole run ties.
BlockRules block_rules(const BlockQuery& query) {
  const std::size_t k = query.row != 0 ? query.row : (query.values[7] != 0 ? 37 : 0);
  return k < rule_rows.size() ? rule_rows[k] : BlockRules{};
}

// Returns no value for a block that fails a required criterion (rule 2). Otherwise each preferred
// criterion (rule 1) changes the total, and rule 0 leaves its criterion out.
std::optional<std::int32_t> score_block(const BlockQuery& q, const BlockDescriptor& d, const BlockRules& rules) {
  Score score;
  const float heading = q.heading();
  const bool heading_zero = heading == 0.0f;  // NaN counts as non-zero

  const bool first_equal = q.values[0] == d.byte(35);
  // Assigns rather than adds, so it has to come before the other criteria; the total is still 1
  // here.
  if (rules[0] == 1 && first_equal) score.total = 2;
  if (rules[0] == 2 && !first_equal) return std::nullopt;

  // Only whether the headings are zero is compared, not the angle: a block at 90 passes for a
  // query at -30, a block at 0 does not.
  if (rules[5] == 2 && (d.heading() == 0) != heading_zero) return std::nullopt;

  equal_rule(q, d, rules, 12, score);
  const std::int64_t q3 = q.values[3];
  const std::int64_t b41 = d.byte(41);
  if (rules[3] == 1) {
    const std::int64_t distance = std::llabs(q3 - b41);
    // Treats values 0 to 7 as a ring of eight. Query 7 against byte 0 is 7 apart, which becomes 8
    // - 7 = 1 and adds 3; opposite values, 4 apart, add 0.
    score.total += 4 - (distance < 5 ? distance : 8 - distance);
  } else if (rules[3] == 2) {
    // An exact match is required unless the query has a heading and values[8] is zero; then the
    // byte must be 2 or 6, whatever the query's own value.
    if (heading_zero || q.values[8] != 0) {
      if (q3 != b41) return std::nullopt;
    } else if (b41 != 2 && b41 != 6) {
      return std::nullopt;
    }
  }

  for (std::size_t i : {11, 13, 4, 1, 2, 7, 8, 14, 15, 10}) equal_rule(q, d, rules, i, score);
  threshold_rule(q, d, rules, 6, score);
  threshold_rule(q, d, rules, 9, score);
  // The rule helpers only mark a rejection, so it has to be tested here, before a total is
  // returned.
  if (score.rejected) return std::nullopt;

  if (rules[5] == 1 && !heading_zero) {
    float a = std::fabs(static_cast<float>(d.heading()) - heading);
    // Takes the short way round the circle: headings 170 and -170 differ by 340, which becomes 20
    // and leaves 25 / 3 as the bonus. Equal headings give the most, 15.
    if (a > 180.0f) a = 360.0f - a;
    // An infinite or huge query heading makes the bonus unbounded: it saturates.
    if (45.0f - a > 0.0f) score.total += core::saturate_cast<std::int32_t>((45.0f - a) / 3.0f);
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(score.total, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Returns indices into the descriptors in ascending order, or an empty list when no block is
// accepted.
std::vector<std::uint32_t> blockdb_best_blocks(const BlockDb& db, std::uint8_t column, const BlockQuery& query) {
  const BlockRules rules = block_rules(query);
  std::int64_t current = column;
  for (int tries = 0; tries < 8; ++tries) {
    // Checked again on each try, because a fallback column comes from the data and may lie outside
    // the grid.
    if (query.row >= db.rows || query.slot >= blockdb_slots_per_cell || current >= 256 || current >= db.columns)
      return {};
    // Cells are stored column by column: with 10 rows, column 3 and row 4 give cell 34.
    const std::size_t cell = static_cast<std::size_t>(current) * db.rows + query.row;
    const BlockSlot& slot = db.slots[cell * blockdb_slots_per_cell + query.slot];

    // The run's end wraps modulo 2^32 as the format does; indices past the descriptors are
    // skipped, so the walk stops at the last descriptor.
    const std::uint32_t end = slot.start + slot.count;
    // An end that wrapped lies below the start, so the loop then visits nothing.
    const std::uint64_t stop = std::min<std::uint64_t>(end, db.descriptors.size());
    std::int32_t best = std::numeric_limits<std::int32_t>::min();
    std::vector<std::uint32_t> found;
    for (std::uint64_t k = slot.start; k < stop; ++k) {
      const auto score = score_block(query, db.descriptors[k], rules);
      if (!score) continue;
      if (*score > best) {
        best = *score;
        found.assign(1, static_cast<std::uint32_t>(k));
      } else if (*score == best) {
        found.push_back(static_cast<std::uint32_t>(k));
      }
    }
    if (!found.empty()) return found;
    // A negative fallback, or one that names the present column, ends the search.
    if (slot.fallback < 0 || slot.fallback == current) return {};
    current = slot.fallback;
  }
  // The limit of eight tries ends a loop of columns that name each other as fallback.
  return {};
}

}  // namespace brenvik::assets
