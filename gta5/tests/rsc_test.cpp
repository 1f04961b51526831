// The resource container: flag words, inflating, pointers and the bounds-tested reads. Some
// fixtures are written by hand (stored deflate blocks, literal header bytes) so that the test
// builder and the reader cannot share a misreading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/gta5/rsc/resource.hpp"
#include "brenvik/testkit/bytes.hpp"
#include "brenvik/testkit/gta5/resource_builder.hpp"

namespace brenvik::gta5 {
namespace {

using testkit::Bytes;
namespace tk = testkit::gta5;

using testkit::hex;

// One final stored deflate block holding `data`, framed by hand.
Bytes stored_block(const Bytes& data) {
  const auto n = static_cast<std::uint16_t>(data.size());
  Bytes out = {0x01, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
               static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>((~n) >> 8)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string message(const core::Error& e) { return e.full(); }

TEST(SegmentSize, FlagWordsOfTheFormat) {
  struct Case {
    std::uint32_t flags;
    std::uint64_t size;
  };
  for (const auto& c : std::vector<Case>{{1u << 4, 131072},
                                         {(1u << 4) | 1u, 262144},
                                         {1u << 27, 512},
                                         {(1u << 2) | (1u << 13) | (1u << 14) | (1u << 15), 7340032},
                                         {0xF0000000u, 0},
                                         {0x0000000Fu, 0},
                                         {0xFFFFFFFFu, 95009374208ull}})
    EXPECT_EQ(segment_size(c.flags), c.size) << std::hex << c.flags;
}

TEST(Inflate, HandWrittenStoredBlock) {
  // Header: "RSC7", version 162, system flags with bit 27 (one 512-byte page), graphics 0.
  const Bytes file = concat(hex("52534337 A2000000 00000008 00000000"), hex("01 04 00 FB FF 41 42 43 44"));
  const auto resource = inflate_rsc7(file);
  ASSERT_TRUE(resource) << message(resource.error());
  EXPECT_EQ(resource->version, 162u);
  ASSERT_EQ(resource->system.size(), 512u);
  EXPECT_TRUE(resource->graphics.empty());
  EXPECT_EQ(read_u32(*resource, 0x50000000).value(), 0x44434241u);
  EXPECT_EQ(read_u8(*resource, 0x50000000 + 511).value(), 0u);  // padded with zeros
}

TEST(Inflate, OutputPastTheSegmentsIsGraphics) {
  // Both flag words 0 (hand-written): every inflated byte belongs to the graphics segment.
  const Bytes file = concat(hex("52534337 0D000000 00000000 00000000"), stored_block({1, 2, 3}));
  const auto resource = inflate_rsc7(file);
  ASSERT_TRUE(resource);
  EXPECT_TRUE(resource->system.empty());
  EXPECT_EQ(resource->graphics, (Bytes{1, 2, 3}));
  EXPECT_EQ(read_u16(*resource, 0x60000001).value(), 0x0302u);

  // The canonical empty stream (fixed block, end of block) gives empty segments.
  const auto empty = inflate_rsc7(concat(hex("52534337 0D000000 00000000 00000000"), hex("03 00")));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->system.empty());
  EXPECT_TRUE(empty->graphics.empty());
}

TEST(Inflate, HeaderFailures) {
  EXPECT_EQ(message(inflate_rsc7(hex("52534337 A2000000 00000000 00000000")).error()), "too short for a resource");
  EXPECT_EQ(message(inflate_rsc7(hex("52534338 A2000000 00000000 00000000 03")).error()), "not an RSC7 resource");
  EXPECT_EQ(message(inflate_rsc7(hex("37435352 A2000000 00000000 00000000 03")).error()), "not an RSC7 resource");
  // With 17 bytes the magic is tested and the stream is read: one byte of a stream is not enough.
  EXPECT_EQ(message(inflate_rsc7(hex("52534337 A2000000 00000000 00000000 03")).error()),
            "inflating the resource: incomplete deflate stream");
}

TEST(Inflate, BuilderSegmentsAndFlags) {
  tk::ResourceBuilder b;
  const auto root = b.system(8);
  b.put<std::uint64_t>(root, 0x1122334455667788ull);
  const auto g = b.graphics(4);
  b.put<std::uint32_t>(g, 0xCAFEF00Du);
  const auto resource = inflate_rsc7(b.build(13));
  ASSERT_TRUE(resource);
  EXPECT_EQ(resource->version, 13u);
  EXPECT_EQ(resource->system.size(), 512u);
  EXPECT_EQ(resource->graphics.size(), 512u);
  EXPECT_EQ(read_u64(*resource, 0x50000000).value(), 0x1122334455667788ull);
  EXPECT_EQ(read_u32(*resource, g).value(), 0xCAFEF00Du);
}

TEST(Inflate, ShortAndCorruptStreams) {
  const Bytes data(3000, 7);
  const Bytes stream = tk::raw_deflate(data);
  // Declared 4096 + 0; the stream ends properly after 3000 bytes: the rest is zeros.
  const auto padded = inflate_rsc7(tk::rsc7_file(1, 1u << 24, 0, stream));
  ASSERT_TRUE(padded);
  ASSERT_EQ(padded->system.size(), 4096u);
  EXPECT_EQ(padded->system[2999], 7);
  EXPECT_EQ(padded->system[3000], 0);

  const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
  EXPECT_EQ(message(inflate_rsc7(tk::rsc7_file(1, 1u << 24, 0, cut)).error()),
            "inflating the resource: incomplete deflate stream");
  EXPECT_EQ(message(inflate_rsc7(tk::rsc7_file(1, 0, 0, hex("FF FF FF FF"))).error()),
            "inflating the resource: corrupt deflate stream");
  // Bytes after the end of the stream are ignored.
  const auto trailing = inflate_rsc7(tk::rsc7_file(1, 0, 0, concat(stored_block({9}), hex("DE AD BE EF"))));
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->graphics, Bytes{9});
}

TEST(Inflate, DeflateBombStopsAtTheCap) {
  // 4 MiB of zeros deflate to a few kilobytes; with a 1 MiB cap the inflater refuses them.
  const Bytes zeros(4u << 20, 0);
  const auto file = tk::rsc7_file(1, 0, 0, tk::raw_deflate(zeros, 9));
  ASSERT_LT(file.size(), 8192u);
  const auto refused = inflate_rsc7(file, 1u << 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "inflating the resource: inflates to more than 1048576 bytes");
  // A stream that yields exactly the cap is whole.
  EXPECT_TRUE(inflate_rsc7(file, 4u << 20));
  EXPECT_FALSE(inflate_rsc7(file, (4u << 20) - 1));
  const auto accepted = inflate_rsc7(file, 8u << 20);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->graphics.size(), 4u << 20);
}

TEST(Inflate, DeclaredSizesAreHeldToTheCapBeforeReserving) {
  // Every flag bit set declares about 95 GB twice: refused before any buffer is made.
  const auto file = tk::rsc7_file(1, 0xFFFFFFFFu, 0xFFFFFFFFu, hex("03 00"));
  const auto refused = inflate_rsc7(file);
  ASSERT_FALSE(refused);
  EXPECT_THAT(message(refused.error()), testing::HasSubstr("declares 190018748416 bytes"));
  // Below the cap, a two-byte stream cannot stand for 16 MiB of segments.
  const auto padding = inflate_rsc7(tk::rsc7_file(1, 0x7 | (1u << 4), 0, hex("03 00")));
  ASSERT_FALSE(padding);
  EXPECT_EQ(message(padding.error()),
            "the resource declares 16777216 bytes of segments, more than its 2-byte stream can hold");
}

class Resolve : public testing::Test {
 protected:
  Rsc7Resource r{Bytes(7, 1), Bytes(32, 2), 0};
};

TEST_F(Resolve, PointerRules) {
  EXPECT_EQ(message(resolve_rsc_pointer(r, 0x50000000, 8).error()), "pointer 0x50000000 + 8 past the resource");
  EXPECT_TRUE(resolve_rsc_pointer(r, 0x50000000, 0)->empty());
  const auto g = resolve_rsc_pointer(r, 0x60000000 + 16, 16);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->data(), r.graphics.data() + 16);
  EXPECT_EQ(message(resolve_rsc_pointer(r, 0x70000000 + 16, 1).error()), "pointer 0x70000010 + 1 past the resource");
  EXPECT_EQ(message(resolve_rsc_pointer(r, 16, 1).error()), "bad resource pointer 0x10");
  EXPECT_EQ(message(resolve_rsc_pointer(r, 0x30000000, 1).error()), "bad resource pointer 0x30000000");
  EXPECT_EQ(message(resolve_rsc_pointer(r, 0, 1).error()), "bad resource pointer 0x0");
  EXPECT_EQ(message(resolve_rsc_pointer(r, 0x150000000ull, 1).error()), "pointer 0x150000000 + 1 past the resource");
  EXPECT_FALSE(resolve_rsc_pointer(r, 0x60000001, UINT64_MAX));  // the sum overflows
}

TEST_F(Resolve, ArraysAndTexts) {
  EXPECT_TRUE(read_u16_array(r, 0, 5)->empty());
  EXPECT_TRUE(read_u16_array(r, 0x60000000, 0)->empty());
  EXPECT_EQ(read_u16_array(r, 0x60000000, 2).value(), (std::vector<std::uint16_t>{0x0202, 0x0202}));
  EXPECT_FALSE(read_u16_array(r, 0x60000000, 17));
  EXPECT_EQ(read_c_string(r, 0).value(), "");
  EXPECT_EQ(message(read_f32s(r, 0x60000000 + 24, 3).error()), "pointer 0x60000018 + 12 past the resource");
}

TEST(CString, LengthLimitAndLossyText) {
  Bytes graphics(2000, 'a');
  graphics.push_back(0);
  graphics.insert(graphics.end(), {'o', 0xFF, 'k', 0});
  const Rsc7Resource r{{}, graphics, 0};
  const auto long_text = read_c_string(r, 0x60000000);
  ASSERT_TRUE(long_text);
  EXPECT_EQ(*long_text, std::string(1025, 'a'));
  EXPECT_EQ(read_c_string(r, 0x60000000 + 2001).value(), "o\xEF\xBF\xBDk");
  // The byte after the 1025th must resolve even though it is not kept.
  const Rsc7Resource exact{{}, Bytes(1025, 'b'), 0};
  EXPECT_EQ(message(read_c_string(exact, 0x60000000).error()), "pointer 0x60000401 + 1 past the resource");
}

}  // namespace
}  // namespace brenvik::gta5
