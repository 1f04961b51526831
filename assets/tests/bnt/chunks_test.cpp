/*
 * Writes chunk files into memory, reads them back as a list of chunks and checks the fields, the
 * end of the list and the error chains. Each chunk is a 16-byte header followed directly by its
 * data, and reading goes from header to header until the fileEnd tag. The chunks point into the
 * input buffer, so the tests keep that buffer alive while they look at the data.
 */
#include "brenvik/assets/bnt/chunks.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/models/bnt_file.hpp"

namespace brenvik::assets {
namespace {

using testkit::BntFileWriter;
using testkit::Bytes;

const Bytes kData = {1, 2, 3, 4, 5};

TEST(BntChunks, OnlyFileEndGivesNoChunksAndNothingBehindItIsRead) {
  BntFileWriter file;
  Bytes bytes = file.finish();
  // The end marker is itself a full 16-byte header with no data.
  ASSERT_EQ(bytes.size(), 16u);
  auto chunks = read_bnt_chunks(bytes);
  ASSERT_TRUE(chunks) << chunks.error().full();
  EXPECT_TRUE(chunks->empty());

  // Garbage behind the end, even a header that would overrun, changes nothing.
  bytes.insert(bytes.end(), {'m', 'o', 'd', 'e', 'l', 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  chunks = read_bnt_chunks(bytes);
  ASSERT_TRUE(chunks);
  EXPECT_TRUE(chunks->empty());
}

TEST(BntChunks, FileEndWithOversizedSizeFieldStillEnds) {
  BntFileWriter file;
  // The size would run far past the buffer, but the tag decides first, so it is not checked for
  // the end marker.
  file.chunk("model", kData, 7).header("fileEnd", 0xFFFFFFF0u, 9);
  const Bytes bytes = file.take();
  auto chunks = read_bnt_chunks(bytes);
  ASSERT_TRUE(chunks) << chunks.error().full();
  ASSERT_EQ(chunks->size(), 1u);
  EXPECT_EQ((*chunks)[0].tag, "model");
}

TEST(BntChunks, ChunksKeepTagDataSizeOffsetAndValueInFileOrder) {
  BntFileWriter file;
  file.chunk("model", kData, 0x11).chunk("empty", {}, 2).chunk("tags", kData, 0xDEADBEEF);
  const Bytes bytes = file.finish();
  auto chunks = read_bnt_chunks(bytes);
  ASSERT_TRUE(chunks) << chunks.error().full();
  ASSERT_EQ(chunks->size(), 3u);
  const auto& a = (*chunks)[0];
  EXPECT_EQ(a.tag, "model");
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(a.value, 0x11u);
  EXPECT_EQ(Bytes(a.data.begin(), a.data.end()), kData);
  // The data starts after the 16-byte header, while offset names the header itself. The input must
  // therefore outlive the chunks.
  EXPECT_EQ(a.data.data(), bytes.data() + 16);  // a view, not a copy
  // A chunk of size 0 is valid and the next header follows directly.
  EXPECT_EQ((*chunks)[1].tag, "empty");
  EXPECT_EQ((*chunks)[1].size, 0u);
  // Header offsets add up: 0 + 16 + 5 = 21, then 21 + 16 + 0 = 37. There is no padding between
  // chunks, even after 5 bytes of data.
  EXPECT_EQ((*chunks)[1].offset, 21u);
  EXPECT_EQ((*chunks)[2].offset, 37u);
  EXPECT_EQ((*chunks)[2].value, 0xDEADBEEFu);
}

TEST(BntChunks, TagEdgeCases) {
  BntFileWriter file;
  file.chunk("ABCDEFGH", kData).chunk("fileEndX", kData).chunk("", kData);
  // The tag stops at its first NUL, so the x and y behind it are dropped. The remaining zeros give
  // a size of 0.
  file.raw(Bytes{0, 'x', 'y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // first byte NUL
  const Bytes bytes = file.finish();
  auto chunks = read_bnt_chunks(bytes);
  ASSERT_TRUE(chunks) << chunks.error().full();
  ASSERT_EQ(chunks->size(), 4u);
  EXPECT_EQ((*chunks)[0].tag, "ABCDEFGH");  // eight characters, no NUL: taken whole
  EXPECT_EQ((*chunks)[1].tag, "fileEndX");  // an ordinary chunk, not the end
  EXPECT_EQ((*chunks)[2].tag, "");
  EXPECT_EQ((*chunks)[3].tag, "");
}

TEST(BntChunks, Failures) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> chain;
  };
  // take() leaves the buffer without an end marker. Running out exactly after a chunk is still an
  // error, because only fileEnd ends the list.
  Bytes ends_at_eof = BntFileWriter().chunk("model", kData).take();
  Bytes short_tail = BntFileWriter().chunk("model", kData).take();
  // Fifteen bytes are one too few for a header.
  short_tail.resize(short_tail.size() + 15);
  // The second header is at 16 + 5 = 21, or 0x15. It claims 17 bytes and only 16 are added, so it
  // overruns by one.
  Bytes overrun = BntFileWriter().chunk("model", kData).header("instanc", 17, 0).take();
  overrun.resize(overrun.size() + 16);
  // 0xC3 opens a two-byte UTF-8 sequence, but b can't continue it, so the fault is at byte 1 of
  // the tag. finish() adds the end marker, which rules out the missing-end error.
  Bytes bad_tag = BntFileWriter().chunk("model", kData).raw(Bytes{'a', 0xC3, 'b', 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 0, 0, 0}).finish();
  const Case cases[] = {
      {"empty file", {}, {"bnt: missing fileEnd"}},
      {"data ends at end of file", ends_at_eof, {"bnt: missing fileEnd"}},
      {"fewer than 16 bytes left", short_tail, {"bnt: missing fileEnd"}},
      {"overrun", overrun, {"bnt: chunk instanc at 0x15 overruns file"}},
      {"bad tag", bad_tag, {"bnt: bad tag at 0x15", "invalid UTF-8 sequence at byte 1"}},
  };
  for (const auto& c : cases) {
    auto chunks = read_bnt_chunks(c.bytes);
    ASSERT_FALSE(chunks) << c.name;
    // The chain is compared whole, with the outer message first and its cause after it.
    EXPECT_EQ(chunks.error().chain(), c.chain) << c.name;
  }
}

}  // namespace
}  // namespace brenvik::assets
