#include "brenvik/game/peds/mod/block_choice.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/anim/blockdb_writer.hpp"

namespace brenvik::game {
namespace {

using testkit::BlockDbSpec;

// Five columns by two rows over four plain descriptors, written and read back; the slots are
// set by `fill`.
assets::BlockDb block_db(void (*fill)(BlockDbSpec&)) {
  BlockDbSpec spec{5, 2, {}, {}};
  for (int i = 0; i < 4; ++i) spec.descriptors.push_back(testkit::block_descriptor(0));
  spec.slots.resize(std::size_t{5} * 2 * 12);
  fill(spec);
  auto db = assets::parse_blockdb(testkit::write_blockdb(spec));
  EXPECT_TRUE(db) << db.error().full();
  return *db;
}

assets::BlockQuery query(std::uint8_t row, std::uint8_t slot = 3) {
  assets::BlockQuery q;
  q.row = row;
  q.slot = slot;
  return q;
}

TEST(BlockChoice, RowZeroAddsTheGenericColumnWithoutRepeats) {
  const assets::BlockDb db = block_db([](BlockDbSpec& s) {
    s.slot(4, 0, 3) = {2, 1, -1};  // blocks 1 and 2
    s.slot(0, 0, 3) = {3, 0, -1};  // blocks 0, 1 and 2
  });
  ASSERT_EQ(assets::blockdb_best_blocks(db, 0, query(0)), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(ped_clip_blocks(db, query(0)), (std::vector<std::uint32_t>{1, 2, 0}));
}

TEST(BlockChoice, ManyTiedBlocksInBothColumnsKeepTheirOrderWithoutRepeats) {
  // A crafted database whose two columns tie over thousands of overlapping blocks.
  constexpr std::uint32_t n = 6000;
  BlockDbSpec spec{5, 1, {}, {}};
  for (std::uint32_t i = 0; i < n; ++i) spec.descriptors.push_back(testkit::block_descriptor(0));
  spec.slots.resize(std::size_t{5} * 12);
  spec.slot(4, 0, 3) = {n / 2, n / 4, -1};  // blocks n/4 .. 3n/4 - 1
  spec.slot(0, 0, 3) = {n, 0, -1};          // every block
  const auto db = assets::parse_blockdb(testkit::write_blockdb(spec));
  ASSERT_TRUE(db) << db.error().full();
  const std::vector<std::uint32_t> blocks = ped_clip_blocks(*db, query(0));
  std::vector<std::uint32_t> want;
  for (std::uint32_t i = n / 4; i < 3 * n / 4; ++i) want.push_back(i);
  for (std::uint32_t i = 0; i < n; ++i)
    if (i < n / 4 || i >= 3 * n / 4) want.push_back(i);
  EXPECT_EQ(blocks, want);
}

TEST(BlockChoice, OtherRowsNeverConsultTheGenericColumn) {
  const assets::BlockDb db = block_db([](BlockDbSpec& s) {
    s.slot(0, 1, 3) = {2, 0, -1};
    s.slot(4, 0, 3) = {1, 3, -1};
  });
  ASSERT_EQ(assets::blockdb_best_blocks(db, 0, query(1)), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_TRUE(ped_clip_blocks(db, query(1)).empty());  // row 1: column 4 only, which is empty there
  EXPECT_EQ(ped_clip_blocks(db, query(0)), (std::vector<std::uint32_t>{3}));
  EXPECT_TRUE(ped_clip_blocks(db, query(0, 12)).empty());  // a slot outside the grid
}

}  // namespace
}  // namespace brenvik::game
