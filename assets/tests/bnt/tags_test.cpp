/*
 * Checks the reading of a tags chunk: an 8-byte head whose second word is the entry count, then
 * 12-byte entries. Well-formed chunks are compared entry by entry, and short ones must fail with a
 * fixed message.
 */
#include "brenvik/assets/bnt/tags.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::assets {
namespace {

using testkit::ByteWriter;

TEST(BntTags, ReadsEntriesAndIgnoresBytesBehindThem) {
  ByteWriter out;
  out.u32(0xCCCCCCCC).u32(2);
  out.raw("STW1").i16(-5).i16(300).i16(-32768).u16(0xABCD);
  // The literal is split because b is a hex digit and would otherwise be taken into the \xFF
  // escape; the explicit length keeps the NUL.
  out.raw(std::string_view("a\0\xFF" "b", 4)).i16(1).i16(2).i16(3).u16(0);
  out.zeros(5);
  auto tags = read_bnt_tags(out.bytes());
  ASSERT_TRUE(tags) << tags.error().full();
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0], (BntTag{"STW1", -5, 300, -32768}));
  // NUL is kept as a character, an invalid byte becomes U+FFFD.
  EXPECT_EQ((*tags)[1], (BntTag{std::string("a\0\xEF\xBF\xBD" "b", 6), 1, 2, 3}));
}

TEST(BntTags, SizeEdgeCases) {
  ByteWriter empty;
  empty.u32(0).u32(0);
  auto none = read_bnt_tags(empty.bytes());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    const char* message;
  };
  ByteWriter two;
  two.u32(0).u32(2).zeros(20);  // 28 bytes, 32 needed
  ByteWriter huge;
  // The chunk is 20 bytes long, with room for a single entry, so the count has to be checked
  // against the size before entries are read.
  huge.u32(0).u32(0xFFFFFFFF).zeros(12);
  const Case cases[] = {
      {"7 bytes", std::vector<std::uint8_t>(7, 0), "tags chunk too small"},
      {"count 2 in 28 bytes", two.take(), "tags overrun chunk"},
      {"count far beyond the chunk", huge.take(), "tags overrun chunk"},
  };
  for (const auto& c : cases) {
    auto tags = read_bnt_tags(c.data);
    ASSERT_FALSE(tags) << c.name;
    EXPECT_EQ(tags.error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace brenvik::assets
