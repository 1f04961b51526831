/*
 * Tests the block database from its bytes up to the final choice: parsing, the rule row picked for
 * a query, the score of one descriptor, and the search through a grid cell and its fallbacks.
 * Scoring tests switch on one criterion at a time, so each expected number has a single source.
 * Search tests write a small grid with the testkit and parse it back, so they depend on the parser
 * as well. A score starts at 1, a preferred criterion (rule 1) can change it, and a failed
 * required one (rule 2) rejects the descriptor.
 */
#include "brenvik/assets/anim/blockdb.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "brenvik/testkit/anim/blockdb_writer.hpp"

namespace brenvik::assets {
namespace {

using testkit::block_descriptor;
using testkit::BlockDbSpec;

// Each pair is a byte offset in the descriptor and the signed value to put there.
BlockDescriptor descriptor(std::int32_t heading, std::initializer_list<std::pair<std::size_t, std::int8_t>> bytes = {}) {
  return BlockDescriptor{block_descriptor(heading, bytes)};
}

// With all other rules at 0, the score shows the effect of this criterion alone.
BlockRules only(std::size_t rule, std::uint8_t value) {
  BlockRules rules{};
  rules[rule] = value;
  return rules;
}

TEST(ParseBlockDb, ChecksEachRegionAgainstTheFileLength) {
  // Seven bytes miss the 8-byte minimum; eight pass it but then fail the grid check. Sixteen zero
  // bytes are the smallest valid file here, with no cells and no descriptors.
  EXPECT_EQ(parse_blockdb(testkit::Bytes(7, 0)).error().message(), "blockdb too small");
  EXPECT_EQ(parse_blockdb(testkit::Bytes(8, 0)).error().message(), "blockdb grid overruns");
  const auto empty = parse_blockdb(testkit::Bytes(16, 0));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->slots.empty());
  EXPECT_TRUE(empty->descriptors.empty());

  BlockDbSpec spec{2, 3, {}, {}};
  // Column 1, row 2, slot 11 is the very last slot of a 2 by 3 grid, so a wrong index order or
  // stride would miss it: (1 * 3 + 2) * 12 + 11 = 71 of 72.
  spec.slot(1, 2, 11) = {5, 7, -3};
  spec.descriptors = {block_descriptor(-90, {{35, -2}}), block_descriptor(45)};
  testkit::Bytes bytes = testkit::write_blockdb(spec);
  bytes.push_back(0xAB);  // bytes after the last descriptor are ignored
  const auto db = parse_blockdb(bytes);
  ASSERT_TRUE(db) << db.error().full();
  EXPECT_EQ(db->columns, 2);
  EXPECT_EQ(db->rows, 3);
  ASSERT_EQ(db->slots.size(), 2u * 3 * 12);
  const BlockSlot& slot = db->slots[(1 * 3 + 2) * 12 + 11];
  EXPECT_EQ(slot.count, 5u);
  EXPECT_EQ(slot.start, 7u);
  EXPECT_EQ(slot.fallback, -3);
  ASSERT_EQ(db->descriptors.size(), 2u);
  EXPECT_EQ(db->descriptors[0].heading(), -90);
  EXPECT_EQ(db->descriptors[0].byte(35), -2);

  // Two bytes go because one of them is the extra 0xAB.
  bytes.resize(bytes.size() - 2);  // the last descriptor loses a byte
  EXPECT_EQ(parse_blockdb(bytes).error().message(), "blockdb descriptors overrun");
  // Six cells of 192 bytes follow the 8-byte header, and 8 more bytes must come after them. Seven
  // leave the file one byte short, which is reported as a grid error, not a descriptor error.
  bytes.resize(8 + 6 * 192 + 7);
  EXPECT_EQ(parse_blockdb(bytes).error().message(), "blockdb grid overruns");
}

TEST(BlockRules, PickTheRuleRowFromTheQuery) {
  // For row 0, value 7 chooses between two rule rows, and the next two expectations show both.
  BlockQuery query;
  EXPECT_EQ(block_rules(query), (BlockRules{2, 1, 0, 2, 2, 2, 1, 2, 2, 1, 0, 2, 2, 2, 2, 0}));
  query.values[7] = 1;
  EXPECT_EQ(block_rules(query), (BlockRules{2, 1, 1, 2, 0, 2, 1, 2, 2, 1, 1, 2, 2, 2, 2, 0}));
  query.row = 5;  // a non-zero row is the rule row itself, whatever q7 holds
  EXPECT_EQ(block_rules(query), (BlockRules{1, 0, 0, 2, 0, 0, 1, 2, 0, 1, 0, 2, 1, 0, 0, 0}));
  query.row = 16;
  EXPECT_EQ(block_rules(query), (BlockRules{0, 1, 0, 2, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 2, 2}));
  // Row 37 still has rules, while row 38 is past the table and ignores everything.
  query.row = 37;
  EXPECT_EQ(block_rules(query)[10], 1);
  query.row = 38;
  EXPECT_EQ(block_rules(query), BlockRules{});
}

TEST(ScoreBlock, TheFirstCriterionSetsTheBase) {
  BlockQuery query;
  query.values[0] = 4;
  const BlockDescriptor same = descriptor(0, {{35, 4}});
  const BlockDescriptor other = descriptor(0, {{35, 5}});
  // A preferred match adds 1 to the base and a mismatch adds nothing. A required match adds
  // nothing either, but a mismatch gives no score at all.
  EXPECT_EQ(score_block(query, same, only(0, 1)), 2);
  EXPECT_EQ(score_block(query, other, only(0, 1)), 1);
  EXPECT_EQ(score_block(query, same, only(0, 2)), 1);
  EXPECT_EQ(score_block(query, other, only(0, 2)), std::nullopt);
  // Through the rule rows: row 1 prefers criterion 0, row 0 requires it.
  query.row = 1;
  // Only the difference is compared, because the other criteria of the row add the same to both
  // descriptors.
  EXPECT_EQ(*score_block(query, same, block_rules(query)), *score_block(query, other, block_rules(query)) + 1);
}

TEST(ScoreBlock, EqualityCriteriaCompareSignExtendedBytes) {
  struct Case {
    std::size_t rule;
    std::size_t offset;
  };
  // The criteria left out (0, 3, 5, 6 and 9) have tests of their own, since all but 0 use more
  // than plain equality.
  const Case cases[] = {{1, 39}, {2, 40}, {4, 45}, {7, 38}, {8, 43}, {10, 44},
                        {11, 48}, {12, 37}, {13, 49}, {14, 51}, {15, 52}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    BlockQuery query;
    query.values[c.rule] = -3;  // a criterion that a caller holds as unsigned 0xFFFFFFFD
    // The other descriptor holds 3 against -3, so a comparison that lost the sign would take them
    // for equal.
    const BlockDescriptor same = descriptor(0, {{c.offset, -3}});
    const BlockDescriptor other = descriptor(0, {{c.offset, 3}});
    EXPECT_EQ(score_block(query, same, only(c.rule, 1)), 2);
    EXPECT_EQ(score_block(query, other, only(c.rule, 1)), 1);
    EXPECT_EQ(score_block(query, same, only(c.rule, 2)), 1);
    EXPECT_EQ(score_block(query, other, only(c.rule, 2)), std::nullopt);
    // An ignored criterion leaves the base of 1 even on a mismatch.
    EXPECT_EQ(score_block(query, other, only(c.rule, 0)), 1);
  }
}

TEST(ScoreBlock, CircularDistanceOfCriterionThree) {
  struct Case {
    std::int32_t q3;
    std::int8_t byte;
    std::int32_t score;
  };
  // Values lie on a circle of 8, and the bonus is 4 minus the shorter way round. For 0 and 7 the
  // difference 7 becomes 8 - 7 = 1, so the bonus is 3; for 0 and 4 the values are opposite and
  // earn nothing.
  const Case cases[] = {{0, 7, 1 + 3}, {2, 2, 1 + 4}, {0, 4, 1 + 0}, {0, 5, 1 + 1}, {1, 3, 1 + 2}, {0, -2, 1 + 2}};
  for (const Case& c : cases) {
    BlockQuery query;
    query.values[3] = c.q3;
    EXPECT_EQ(score_block(query, descriptor(0, {{41, c.byte}}), only(3, 1)), c.score) << c.q3 << " " << int(c.byte);
  }
}

TEST(ScoreBlock, RequiredCriterionThreeDependsOnHeadingAndCriterionEight) {
  // The query is changed step by step, so the order of the blocks below matters. Value 3 stays 1
  // throughout.
  BlockQuery query;
  query.values[3] = 1;
  // q5 = 0: the byte must equal q3.
  EXPECT_EQ(score_block(query, descriptor(0, {{41, 1}}), only(3, 2)), 1);
  EXPECT_EQ(score_block(query, descriptor(0, {{41, 2}}), only(3, 2)), std::nullopt);
  // q5 non-zero and q8 = 0: the byte must be 2 or 6.
  query.set_heading(90.0f);
  // Bytes 2 and 6 pass although value 3 is 1, and below byte 1 fails although it equals value 3,
  // so value 3 plays no part in this case.
  EXPECT_EQ(score_block(query, descriptor(0, {{41, 2}}), only(3, 2)), 1);
  EXPECT_EQ(score_block(query, descriptor(0, {{41, 6}}), only(3, 2)), 1);
  EXPECT_EQ(score_block(query, descriptor(0, {{41, 1}}), only(3, 2)), std::nullopt);
  // q8 non-zero: equality again.
  query.values[8] = 1;
  EXPECT_EQ(score_block(query, descriptor(0, {{41, 1}}), only(3, 2)), 1);
  EXPECT_EQ(score_block(query, descriptor(0, {{41, 2}}), only(3, 2)), std::nullopt);
}

TEST(ScoreBlock, ThresholdCriteriaAddTenthsOfTheMargin) {
  struct Case {
    std::int32_t q;
    std::int8_t byte;
    std::int32_t score;
  };
  // The bonus is (q - byte + 100) / 10, given only when the byte is not below q. For 10 and 15 it
  // is 95 / 10 = 9; for 10 and 5 there is none. It can be negative and rounds toward zero: -28 and
  // 127 give -55 / 10 = -5.
  const Case cases[] = {{10, 10, 1 + 10}, {10, 15, 1 + 9}, {10, 5, 1}, {-100, 100, 1 - 10}, {-28, 127, 1 - 5}};
  for (std::size_t rule : {6u, 9u}) {
    const std::size_t offset = rule == 6 ? 36 : 46;
    for (const Case& c : cases) {
      BlockQuery query;
      query.values[rule] = c.q;
      EXPECT_EQ(score_block(query, descriptor(0, {{offset, c.byte}}), only(rule, 1)), c.score)
          << rule << " " << c.q << " " << int(c.byte);
    }
    BlockQuery query;
    query.values[rule] = -16;
    EXPECT_EQ(score_block(query, descriptor(0, {{offset, -16}}), only(rule, 2)), 1);
    // Required is not the same test as preferred: byte 16 is above -16 and would earn (-32 + 100)
    // / 10 = 6 when preferred, yet here it is rejected.
    EXPECT_EQ(score_block(query, descriptor(0, {{offset, 16}}), only(rule, 2)), std::nullopt);
  }
}

TEST(ScoreBlock, HeadingCriterion) {
  BlockQuery query;
  query.set_heading(350.0f);
  EXPECT_EQ(score_block(query, descriptor(10), only(5, 1)), 1 + 8);  // a = 20, (45 - 20) / 3
  query.set_heading(10.0f);
  EXPECT_EQ(score_block(query, descriptor(60), only(5, 1)), 1);      // a = 50
  // Equal headings earn the most, 45 / 3 = 15. The bonus shrinks with the angle, and the 50
  // degrees above are beyond its reach.
  EXPECT_EQ(score_block(query, descriptor(10), only(5, 1)), 1 + 15);
  EXPECT_EQ(score_block(query, descriptor(-30), only(5, 1)), 1 + 1);  // a = 40, 5 / 3
  query.set_heading(0.0f);
  EXPECT_EQ(score_block(query, descriptor(0), only(5, 1)), 1);  // no bonus for a zero heading

  // Required: both zero or both non-zero; NaN counts as non-zero and -0 as zero.
  struct Case {
    float q5;
    std::int32_t heading;
    bool accepted;
  };
  const Case cases[] = {{0.0f, 0, true}, {0.0f, 3, false}, {5.0f, 0, false}, {5.0f, -170, true},
                        {NAN, 0, false}, {NAN, 1, true},   {-0.0f, 0, true}};
  for (const Case& c : cases) {
    query.set_heading(c.q5);
    EXPECT_EQ(score_block(query, descriptor(c.heading), only(5, 2)).has_value(), c.accepted)
        << c.q5 << " " << c.heading;
  }
}

TEST(ScoreBlock, ExtremeQueryValuesDoNotOverflow) {
  BlockQuery query;
  // The distance from this value to byte 0 is 2^31, which does not fit in 32 signed bits, so the
  // scoring must compute it in a wider type.
  query.values[3] = std::numeric_limits<std::int32_t>::min();
  query.values[6] = std::numeric_limits<std::int32_t>::min();
  BlockRules rules{};
  rules[3] = 1;
  rules[6] = 1;
  // d = 2^31 gives 4 - (8 - d) = 2^31 - 4 from criterion 3; criterion 6 adds (q6 - 0 + 100) / 10.
  const std::int64_t expected = 1 + (std::int64_t{1} << 31) - 4 + (std::int64_t{query.values[6]} + 100) / 10;
  // The sum is 1 + 2147483644 - 214748354 = 1932735291, which fits in 32 bits, so the cast here
  // loses nothing.
  EXPECT_EQ(score_block(query, descriptor(0), rules), static_cast<std::int32_t>(expected));

  // A heading far off the circle: a = |h - q5| turns into 360 - a, so the bonus grows without
  // bound; it saturates instead of converting an out-of-range float.
  for (const float heading : {INFINITY, -INFINITY, 1e30f, -1e30f}) {
    BlockQuery far;
    far.set_heading(heading);
    EXPECT_EQ(score_block(far, descriptor(10), only(5, 1)), std::numeric_limits<std::int32_t>::max()) << heading;
  }
}

// A grid of `columns` x `rows` cells over the given descriptors.
BlockDb grid(std::uint8_t columns, std::uint8_t rows, std::vector<testkit::BlockDescriptorBytes> descriptors,
             void (*fill)(BlockDbSpec&)) {
  BlockDbSpec spec{columns, rows, {}, std::move(descriptors)};
  // Sized in full first, so a test's fill can set just the slots it cares about.
  spec.slots.resize(std::size_t{columns} * rows * 12);
  fill(spec);
  auto db = parse_blockdb(testkit::write_blockdb(spec));
  EXPECT_TRUE(db) << db.error().full();
  return *db;
}

// A query under all-zero rules except criterion 0 preferred (row 1 has it; rule row 1 also
// requires criteria 4, 10, 13 and 14, which the zero descriptors meet).
BlockQuery query_row1(std::uint8_t slot = 2) {
  BlockQuery query;
  query.row = 1;
  query.slot = slot;
  query.values[0] = 7;
  return query;
}

TEST(BestBlocks, KeepsEveryDescriptorOfTheBestScore) {
  const BlockDb db = grid(2, 2,
                          {block_descriptor(0), block_descriptor(0, {{35, 7}}), block_descriptor(0, {{35, 7}}),
                           block_descriptor(0)},
                          [](BlockDbSpec& s) { s.slot(1, 1, 2) = {4, 0, -1}; });
  // The slot covers descriptors 0 to 3, and bytes equal to the query's 7 lift 1 and 2 above the
  // others. Both are returned, in index order.
  EXPECT_EQ(blockdb_best_blocks(db, 1, query_row1()), (std::vector<std::uint32_t>{1, 2}));

  // A later higher score drops the earlier ties.
  const BlockDb later = grid(2, 2,
                             {block_descriptor(0), block_descriptor(0), block_descriptor(0, {{35, 7}})},
                             [](BlockDbSpec& s) { s.slot(0, 1, 2) = {3, 0, -1}; });
  EXPECT_EQ(blockdb_best_blocks(later, 0, query_row1()), (std::vector<std::uint32_t>{2}));
  BlockQuery unpreferred = query_row1();
  unpreferred.values[0] = 9;
  // No descriptor matches 9, so all three tie at the lower score and none is dropped.
  EXPECT_EQ(blockdb_best_blocks(later, 0, unpreferred), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(BestBlocks, FallsBackToOtherColumnsOfTheSameRowAndSlot) {
  // Descriptor 0 is rejected under rule row 1 (criterion 4 required, byte 45 differs);
  // descriptor 1 fits.
  const auto rejected = block_descriptor(0, {{45, 1}});
  const BlockDb db = grid(5, 2, {rejected, block_descriptor(0)}, [](BlockDbSpec& s) {
    // Slot values are count, start and fallback column. Column 0 offers only the rejected
    // descriptor and points to column 3, where descriptor 1 fits.
    s.slot(0, 1, 2) = {1, 0, 3};
    s.slot(3, 1, 2) = {1, 1, -1};
    s.slot(3, 0, 2) = {0, 0, -1};  // another row of column 3
  });
  EXPECT_EQ(blockdb_best_blocks(db, 0, query_row1()), (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(blockdb_best_blocks(db, 0, query_row1(3)).empty());  // slot 3 has nothing anywhere
}

TEST(BestBlocks, StopsAtEmptyFallbacksAndAfterTheEighthColumn) {
  const auto rejected = block_descriptor(0, {{45, 1}});
  // Columns 0 to 9 fall back to the next; only the descriptor of column `good` fits.
  const auto chain = [&](std::uint8_t good) {
    BlockDbSpec spec{10, 2, {}, {rejected, block_descriptor(0)}};
    spec.slots.resize(10 * 2 * 12);
    // The last column ends the chain with -1. Each column before the good one offers only the
    // rejected descriptor, which forces the search onward.
    for (std::uint8_t c = 0; c < 10; ++c) spec.slot(c, 1, 2) = {1, c == good ? 1u : 0u, c + 1 < 10 ? c + 1 : -1};
    return *parse_blockdb(testkit::write_blockdb(spec));
  };
  EXPECT_EQ(blockdb_best_blocks(chain(7), 0, query_row1()), (std::vector<std::uint32_t>{1}));  // the 8th column
  EXPECT_TRUE(blockdb_best_blocks(chain(8), 0, query_row1()).empty());                         // the 9th
  // Starting one column later makes column 8 the eighth visited, so the limit counts visits and
  // not column numbers.
  EXPECT_EQ(blockdb_best_blocks(chain(8), 1, query_row1()), (std::vector<std::uint32_t>{1}));

  // Descriptor 1 would fit but no slot refers to it. The search has to end with nothing, without
  // circling in column 0 or reading column 5 of a two-column grid.
  const BlockDb self = grid(2, 2, {rejected, block_descriptor(0)}, [](BlockDbSpec& s) {
    s.slot(0, 1, 2) = {1, 0, 0};  // falls back to itself
    s.slot(1, 1, 2) = {1, 0, 5};  // to a column outside the grid
  });
  EXPECT_TRUE(blockdb_best_blocks(self, 0, query_row1()).empty());
  EXPECT_TRUE(blockdb_best_blocks(self, 1, query_row1()).empty());
}

TEST(BestBlocks, OutOfRangeRequestsAnswerNothing) {
  const BlockDb db = grid(2, 2, {block_descriptor(0)}, [](BlockDbSpec& s) {
    // Every slot offers a descriptor, so the empty answers below for column 2 and slot 12 come
    // from the range checks and not from an empty slot.
    for (auto& slot : s.slots) slot = {1, 0, -1};
  });
  BlockQuery query = query_row1(11);
  EXPECT_EQ(blockdb_best_blocks(db, 1, query), (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(blockdb_best_blocks(db, 2, query).empty());  // column not below C
  query.slot = 12;
  EXPECT_TRUE(blockdb_best_blocks(db, 1, query).empty());
  query.slot = 0;
  query.row = 2;
  EXPECT_TRUE(blockdb_best_blocks(db, 1, query).empty());
}

TEST(BestBlocks, SkipsIndicesPastTheDescriptorsAndWrappedRuns) {
  // In the first slot, 1 + 0xFFFFFFF0 stays below 2^32, so that run is cut at the two existing
  // descriptors instead of wrapping.
  const BlockDb db = grid(1, 2, {block_descriptor(0), block_descriptor(0)}, [](BlockDbSpec& s) {
    s.slot(0, 1, 0) = {0xFFFFFFF0u, 1, -1};  // a huge run: only descriptor 1 exists in it
    s.slot(0, 1, 1) = {2, 0xFFFFFFFFu, -1};  // start + count wraps to 1: an empty run
  });
  EXPECT_EQ(blockdb_best_blocks(db, 0, query_row1(0)), (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(blockdb_best_blocks(db, 0, query_row1(1)).empty());
}

TEST(BestBlocks, RowsAboveTheRuleTableIgnoreEveryCriterion) {
  // The query's row is both the grid row and the rule row, so reaching row 40 takes a grid of 41
  // rows.
  const auto fill = [](BlockDbSpec& s) { s.slot(0, 40, 0) = {3, 0, -1}; };
  const std::vector<testkit::BlockDescriptorBytes> descriptors = {
      block_descriptor(5, {{35, 1}}), block_descriptor(0, {{45, 9}}), block_descriptor(-5, {{52, -1}})};
  BlockQuery query;
  query.row = 40;
  query.values[0] = 3;
  // The descriptors differ in heading and in bytes that other rows compare, yet all three tie
  // because no rule applies.
  EXPECT_EQ(blockdb_best_blocks(grid(1, 41, descriptors, fill), 0, query), (std::vector<std::uint32_t>{0, 1, 2}));
  // With 40 rows the same query is outside the grid and finds nothing.
  EXPECT_TRUE(blockdb_best_blocks(grid(1, 40, descriptors, [](BlockDbSpec&) {}), 0, query).empty());
}

}  // namespace
}  // namespace brenvik::assets
