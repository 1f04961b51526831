/*
 * Checks the walk that splits a tile buffer into tagged chunks, and the reader for counted line
 * segment records. Buffers are written with the testkit writers, some are then damaged, and the
 * parsed result or the exact error text is compared. The data of a returned chunk points into the
 * caller's buffer, so that buffer has to outlive the chunks.
 */
#include "brenvik/assets/world/chunks.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/world/tile.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;
using testkit::world::TileWriter;
using Chain = std::vector<std::string>;

TEST(TileChunks, WalksTheWholeBufferIncludingFileEnd) {
  TileWriter w;
  w.chunk("fileEnd", Bytes(20, 1), 7);
  w.chunk("ABCDEFGH", Bytes{}, 0xFFFFFFFF);  // eight printable bytes, no NUL
  w.chunk("x", Bytes{9, 8, 7}, 3);
  auto chunks = walk_tile_chunks(w.bytes());
  ASSERT_TRUE(chunks) << chunks.error().full();
  ASSERT_EQ(chunks->size(), 3u);
  EXPECT_EQ((*chunks)[0].tag, "fileEnd");
  EXPECT_EQ((*chunks)[0].size, 20u);
  EXPECT_EQ((*chunks)[0].value, 7u);
  EXPECT_EQ((*chunks)[1].tag, "ABCDEFGH");
  // Headers take 16 bytes and data is not padded: 16 + 20 = 36, then 36 + 16 + 0 = 52 for the
  // third header.
  EXPECT_EQ((*chunks)[1].offset, 36u);
  EXPECT_EQ((*chunks)[1].size, 0u);
  EXPECT_EQ((*chunks)[2].offset, 52u);
  EXPECT_EQ((*chunks)[2].data.data(), w.bytes().data() + 68);
  EXPECT_EQ((*chunks)[2].data.size(), 3u);
  EXPECT_TRUE(walk_tile_chunks(Bytes{})->empty());
}

TEST(TileChunks, RefusesTrailingBytesBadTagsAndOverruns) {
  struct Case {
    Bytes bytes;
    std::string message;
  };
  TileWriter two;
  two.chunk("first", Bytes(4, 0));
  two.chunk("second", Bytes(4, 0));
  const auto with_tag = [&](std::size_t header, std::string_view tag) {
    Bytes b = two.bytes();
    // Writes all eight tag bytes, with NULs after a short tag, so nothing of the old tag is left.
    for (std::size_t i = 0; i < 8; ++i) b[header + i] = i < tag.size() ? static_cast<std::uint8_t>(tag[i]) : 0;
    return b;
  };
  Bytes overrun = two.bytes();
  overrun[20 + 8] = 5;  // the second chunk claims 5 bytes, 4 remain
  Bytes trailing = two.bytes();
  // A header needs 16 bytes, so 15 are one too few to start another chunk.
  trailing.insert(trailing.end(), 15, 0);
  const Case cases[] = {
      {Bytes(8, 0x41), "8 trailing bytes after the last chunk"},
      {trailing, "15 trailing bytes after the last chunk"},
      {with_tag(20, "a b"), "bad chunk tag at 0x14"},
      {with_tag(20, ""), "bad chunk tag at 0x14"},
      {with_tag(0, "tab\there"), "bad chunk tag at 0x0"},
      {with_tag(0, "\x7f"), "bad chunk tag at 0x0"},
      {with_tag(0, "caf\xC3\xA9"), "bad chunk tag at 0x0"},
      {overrun, "chunk at 0x24+0x5 overruns 0x28"},
  };
  for (const auto& c : cases) {
    auto chunks = walk_tile_chunks(c.bytes);
    ASSERT_FALSE(chunks) << c.message;
    EXPECT_EQ(chunks.error().chain(), Chain{c.message});
  }
}

TEST(LineSegs, ReadsTheCountedRecords) {
  ByteWriter w;
  w.f32(1.5f).f32(-2.0f).u32(7).f32(3).f32(4).u32(8);
  auto segs = parse_line_segs(w.bytes(), 2);
  ASSERT_TRUE(segs);
  ASSERT_EQ(segs->size(), 2u);
  EXPECT_EQ((*segs)[0].first, 1.5f);
  EXPECT_EQ((*segs)[0].second, -2.0f);
  EXPECT_EQ((*segs)[1].word, 8u);
  // A count of zero reads nothing, so the 5 stray bytes are no error.
  EXPECT_TRUE(parse_line_segs(Bytes(5, 0), 0)->empty());
  // Two records of 12 bytes need 24 (0x18), but only 20 (0x14) are there.
  auto short_of = parse_line_segs(Bytes(20, 0), 2);
  ASSERT_FALSE(short_of);
  EXPECT_EQ(short_of.error().message(), "lineseg at 0x0+0x18 overruns 0x14");
  // 0xFFFFFFFF * 12 is 0xbfffffff4, so the size has to be computed in more than 32 bits.
  auto huge = parse_line_segs(Bytes(20, 0), 0xFFFFFFFF);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "lineseg at 0x0+0xbfffffff4 overruns 0x14");
}

}  // namespace
}  // namespace brenvik::assets
