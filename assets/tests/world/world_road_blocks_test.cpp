/*
 * Checks road block reading at two levels: parse_road_block_records cuts a chunk's bytes into
 * 36-byte slots, and parse_road_blocks walks a whole tile and returns one group of slots per run,
 * a run being the chunks up to a fileEnd. The slot reader ignores a short remainder, whereas the
 * tile walk reports stray bytes as an error.
 */
#include "brenvik/assets/world/road_blocks.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/world/tile.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using namespace testkit::world;

// The x value marks a slot, so a test can tell which chunk it came from.
RoadBlockSpec slot_at(float x) {
  RoadBlockSpec slot;
  slot.position = {x, 0, 0};
  return slot;
}
RoadBlockSpec named(std::string name) {
  RoadBlockSpec slot;
  slot.name = std::move(name);
  return slot;
}

TEST(RoadBlocks, SlotsAreFilledOrEmpty) {
  // In the third slot an instance id takes the place of the name. Its bytes are stored low byte
  // first, so 0x12345678 reads back as the name 78 56 34 12, and flag 0x04 is set.
  ChunkData chunk = road_blocks_chunk({RoadBlockSpec{{1, 2, 3}, 4, 5, 6, "block_a", std::nullopt, 0x81}, std::nullopt,
                                       RoadBlockSpec{{7, 8, 9}, 0, 0, 0, "", 0x12345678}});
  chunk.data[36 + 10] = 0x00;  // an empty slot stays empty whatever follows its marker
  chunk.data.push_back(0xAB);   // a partial record is ignored
  const auto slots = parse_road_block_records(chunk.data);
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_TRUE(slots[0].filled);
  EXPECT_EQ(slots[0].x, 1.0f);
  EXPECT_EQ(slots[0].z, 3.0f);
  EXPECT_EQ(slots[0].word_a, 4u);
  EXPECT_EQ(slots[0].word_b, 5u);
  EXPECT_EQ(slots[0].value, 6u);
  EXPECT_EQ(slots[0].name, "block_a");
  EXPECT_EQ(slots[0].flags, 0x81);
  EXPECT_FALSE(slots[1].filled);
  EXPECT_TRUE(slots[1].name.empty());
  EXPECT_EQ(slots[2].flags, 0x04);
  EXPECT_EQ(slots[2].name, "\x78\x56\x34\x12");
  // 71 bytes hold one 36-byte record and 35 spare bytes, which are dropped; 35 bytes alone hold
  // none.
  EXPECT_EQ(parse_road_block_records(Bytes(71, 0)).size(), 1u);
  EXPECT_TRUE(parse_road_block_records(Bytes(35, 0)).empty());
}

TEST(RoadBlocks, NamesStopAtNulAndReplaceInvalidBytes) {
  // Eight characters must come back whole. The byte 0xFF cannot occur in UTF-8 and is replaced by
  // U+FFFD, the bytes EF BF BD.
  ChunkData chunk = road_blocks_chunk({named("abcdefgh"), named("x\xFFy")});
  const auto slots = parse_road_block_records(chunk.data);
  EXPECT_EQ(slots[0].name, "abcdefgh");
  EXPECT_EQ(slots[1].name, "x\xEF\xBF\xBDy");
}

TEST(RoadBlocks, OneRunPerFileEndWithARoadBlockChunk) {
  TileWriter w;
  w.chunk("roadblk", road_blocks_chunk({slot_at(1)}));
  // The first chunk of a run wins, so slots 2 and 3 do not appear in the result.
  w.chunk("roadblk", road_blocks_chunk({slot_at(2), slot_at(3)}));
  w.chunk("fileEnd", file_end_chunk({{}, 0, "", 41}));
  w.chunk("fileEnd", file_end_chunk({{}, 0, "", 42}));  // no road blocks: no run
  w.chunk("roadblk0", road_blocks_chunk({slot_at(4)}));  // eight characters: not the tag
  w.chunk("fileEnd", file_end_chunk({{}, 0, "", 43}));
  // An empty slot is enough for a run: what counts is that the chunk is there.
  w.chunk("roadblk", road_blocks_chunk({std::nullopt}));
  w.chunk("fileEnd", file_end_chunk({{}, 0, "", 44}));
  w.chunk("roadblk", road_blocks_chunk({slot_at(5)}));  // after the last fileEnd
  auto runs = parse_road_blocks(w.bytes());
  ASSERT_TRUE(runs) << runs.error().full();
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].end_value, 41u);
  ASSERT_EQ((*runs)[0].blocks.size(), 1u);
  EXPECT_EQ((*runs)[0].blocks[0].x, 1.0f);
  EXPECT_EQ((*runs)[1].end_value, 44u);
  ASSERT_EQ((*runs)[1].blocks.size(), 1u);
  EXPECT_FALSE((*runs)[1].blocks[0].filled);

  Bytes broken = w.bytes();
  // A single byte cannot hold a chunk header, so the whole call fails and even the complete runs
  // are not returned.
  broken.push_back(0);
  auto failed = parse_road_blocks(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "1 trailing bytes after the last chunk");
}

}  // namespace
}  // namespace brenvik::assets
