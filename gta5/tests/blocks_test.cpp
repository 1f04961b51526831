// Block decoders against blocks whose texels were worked out by hand from the format's rules.
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/gta5/texture/blocks.hpp"

namespace brenvik::gta5 {
namespace {

using Texel = std::array<int, 4>;

// Sixteen texels row by row, four bytes each: texel 5 is the second of the second row.
struct Decoded {
  std::uint8_t rgba[64];
  Texel at(int i) const { return {rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]}; }
};

template <std::size_t N>
Decoded decode(void (*decoder)(const std::uint8_t*, std::uint8_t*), const std::array<std::uint8_t, N>& block) {
  Decoded d{};
  decoder(block.data(), d.rgba);
  return d;
}

// Packs fields from the lowest bit up, as BC7 stores them.
class Bits {
 public:
  // Writes the value's lowest bit first, so put(16, 5) sets only the last of its five bits.
  Bits& put(unsigned value, unsigned count) {
    for (unsigned i = 0; i < count; ++i, ++pos_)
      if ((value >> i) & 1) block_[pos_ / 8] |= static_cast<std::uint8_t>(1u << (pos_ % 8));
    return *this;
  }
  Bits& each(const std::vector<unsigned>& values, unsigned count) {
    for (const unsigned v : values) put(v, count);
    return *this;
  }
  std::array<std::uint8_t, 16> block() const {
    // A field left out or given a wrong width shows up here, and not just as a puzzling texel.
    EXPECT_EQ(pos_, 128u) << "a BC7 block has 128 bits";
    return block_;
  }

 private:
  std::array<std::uint8_t, 16> block_{};
  unsigned pos_ = 0;
};

TEST(Bc1, FourColourMode) {
  // Red 0xF800 over blue 0x001F; each row holds indices 0, 1, 2, 3.
  const auto d = decode(decode_bc1, std::array<std::uint8_t, 8>{0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4});
  // The first endpoint is the larger number, which selects four colours: index 2 is two thirds
  // red, 2 * 255 / 3 = 170, and index 3 one third, 85.
  EXPECT_EQ(d.at(0), (Texel{255, 0, 0, 255}));
  EXPECT_EQ(d.at(1), (Texel{0, 0, 255, 255}));
  EXPECT_EQ(d.at(2), (Texel{170, 0, 85, 255}));
  EXPECT_EQ(d.at(3), (Texel{85, 0, 170, 255}));
  EXPECT_EQ(d.at(15), (Texel{85, 0, 170, 255}));
}

TEST(Bc1, ThreeColourModeWithTransparentBlack) {
  // The same endpoints swapped. With the smaller first, index 2 is the midpoint, 255 / 2 cut down
  // to 127, and index 3 is transparent.
  const auto d = decode(decode_bc1, std::array<std::uint8_t, 8>{0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4});
  EXPECT_EQ(d.at(0), (Texel{0, 0, 255, 255}));
  EXPECT_EQ(d.at(1), (Texel{255, 0, 0, 255}));
  EXPECT_EQ(d.at(2), (Texel{127, 0, 127, 255}));
  EXPECT_EQ(d.at(3), (Texel{0, 0, 0, 0}));
  // Equal endpoints are the three-colour mode too; green's six bits widen 32 to 130.
  const auto equal = decode(decode_bc1, std::array<std::uint8_t, 8>{0x00, 0x04, 0x00, 0x04, 0xFF, 0, 0, 0});
  // The first row is all index 3, the others index 0, so texel 4 shows the plain endpoint.
  EXPECT_EQ(equal.at(0), (Texel{0, 0, 0, 0}));
  EXPECT_EQ(equal.at(4), (Texel{0, 130, 0, 255}));
}

TEST(Bc2, ExplicitAlphaAndFourColours) {
  // Alpha nibbles 0 to 15; the colour endpoints of a three-colour BC1 block still give four.
  const auto d = decode(decode_bc2, std::array<std::uint8_t, 16>{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x1F,
                                                                0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4});
  EXPECT_EQ(d.at(0), (Texel{0, 0, 255, 0}));
  // A nibble widens by 17, so alpha 2 gives 34 and 15 gives 255.
  EXPECT_EQ(d.at(2), (Texel{85, 0, 170, 34}));
  EXPECT_EQ(d.at(3), (Texel{170, 0, 85, 51}));
  EXPECT_EQ(d.at(15), (Texel{170, 0, 85, 255}));
}

TEST(Bc3, EightAlphaValues) {
  // a0 = 255 > a1 = 0; indices 0 to 7 twice.
  const auto d = decode(decode_bc3, std::array<std::uint8_t, 16>{0xFF, 0x00, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA, 0x00,
                                                                0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00});
  // Index 2 is (6 * 255 + 0) / 7 = 218.6, cut down to 218; each further index moves another
  // seventh toward a1.
  const int expected[8] = {255, 0, 218, 182, 145, 109, 72, 36};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.at(i), (Texel{255, 0, 0, expected[i % 8]})) << i;
}

TEST(Bc4, SixValuesWithZeroAndFull) {
  // a0 = 0 <= a1 = 255: four interpolated values, then 0 and 255.
  const auto d = decode(decode_bc4, std::array<std::uint8_t, 8>{0x00, 0xFF, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA});
  // Steps of a fifth here: index 2 is (4 * 0 + 255) / 5 = 51.
  const int expected[8] = {0, 255, 51, 102, 153, 204, 0, 255};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.at(i), (Texel{expected[i % 8], 0, 0, 255})) << i;
}

TEST(Bc5, RedAndGreen) {
  // Two BC4 blocks in a row: red in the eight-value mode, green in the six-value one, so a decoder
  // that mixes up the halves fails.
  const auto d = decode(decode_bc5, std::array<std::uint8_t, 16>{0xFF, 0x00, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA, 0x00,
                                                                0xFF, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA});
  EXPECT_EQ(d.at(2), (Texel{218, 51, 0, 255}));
  EXPECT_EQ(d.at(7), (Texel{36, 255, 0, 255}));
}

TEST(Bc7, Mode0ThreeSubsetsWithEndpointPBits) {
  // Partition 0: subsets {0,0,1,1, 0,0,1,1, 0,2,2,1, 2,2,2,2}; anchors 0, 3 and 15.
  Bits b;
  b.put(1, 1).put(0, 4);
  b.each({15, 15, 0, 0, 0, 0}, 4).each({0, 0, 15, 15, 0, 0}, 4).each({0, 0, 0, 0, 0, 15}, 4);
  b.each({0, 0, 0, 0, 0, 1}, 1);
  for (int i = 0; i < 16; ++i) {
    const bool anchor = i == 0 || i == 3 || i == 15;
    // An anchor's index is stored without its top bit, which is taken as 0; 3 is thus the most it
    // can hold, while the others reach 7.
    b.put(anchor ? 3 : 7, anchor ? 2 : 3);
  }
  const auto d = decode(decode_bc7, b.block());
  // Endpoint 15 with p-bit 0 is 30 in five bits, which widens to 30 * 8 + 7 = 247.
  EXPECT_EQ(d.at(0), (Texel{247, 0, 0, 255}));
  EXPECT_EQ(d.at(2), (Texel{0, 247, 0, 255}));
  EXPECT_EQ(d.at(9), (Texel{8, 8, 255, 255}));
  // Index 3 of eight has weight 27 of 64: (255 * 27 + 32) / 64 = 108, and (8 * 27 + 32) / 64 = 3.
  EXPECT_EQ(d.at(15), (Texel{3, 3, 108, 255}));
}

TEST(Bc7, Mode1SharedPBitsAndAnAnchorInside) {
  // Partition 17: subset 1 is texels 1, 2, 3 and 7, with its anchor at texel 2.
  Bits b;
  b.put(2, 2).put(17, 6);
  b.each({63, 0, 0, 0}, 6).each({0, 0, 0, 63}, 6).each({0, 0, 0, 0}, 6);
  // One p-bit for each subset: with 1, red 63 becomes 127 and widens to 255, while 0 becomes 1 and
  // widens to 2. With 0, green 63 becomes 126 and widens to 253.
  b.each({1, 0}, 1);
  for (int i = 0; i < 16; ++i) {
    if (i == 0) b.put(0, 2);
    else if (i == 2) b.put(3, 2);
    else if (i == 1 || i == 3 || i == 7) b.put(7, 3);
    else b.put(4, 3);
  }
  const auto d = decode(decode_bc7, b.block());
  EXPECT_EQ(d.at(0), (Texel{255, 2, 2, 255}));
  EXPECT_EQ(d.at(1), (Texel{0, 253, 0, 255}));
  EXPECT_EQ(d.at(2), (Texel{0, 107, 0, 255}));
  // Index 4 has weight 37: (255 * 27 + 2 * 37 + 32) / 64 = 109.
  EXPECT_EQ(d.at(5), (Texel{109, 2, 2, 255}));
}

TEST(Bc7, Mode2ThreeSubsetsWithoutPBits) {
  // Partition 1: {0,0,0,1, 0,0,1,1, 2,2,1,1, 2,2,2,1}; anchors 0, 3 and 8.
  Bits b;
  b.put(4, 3).put(1, 6);
  b.each({31, 31, 0, 0, 0, 0}, 5).each({0, 0, 0, 31, 0, 0}, 5).each({0, 0, 0, 0, 31, 31}, 5);
  for (int i = 0; i < 16; ++i) {
    const bool anchor = i == 0 || i == 3 || i == 8;
    const unsigned index = i == 3 ? 1 : i == 6 ? 2 : i == 7 ? 3 : 0;
    b.put(index, anchor ? 1 : 2);
  }
  const auto d = decode(decode_bc7, b.block());
  EXPECT_EQ(d.at(0), (Texel{255, 0, 0, 255}));
  // Two-bit indices have weights 0, 21, 43 and 64, so index 1 gives (255 * 21 + 32) / 64 = 84 and
  // index 2 gives 171.
  EXPECT_EQ(d.at(3), (Texel{0, 84, 0, 255}));
  EXPECT_EQ(d.at(6), (Texel{0, 171, 0, 255}));
  EXPECT_EQ(d.at(7), (Texel{0, 255, 0, 255}));
  EXPECT_EQ(d.at(8), (Texel{0, 0, 255, 255}));
  EXPECT_EQ(d.at(15), (Texel{0, 0, 0, 255}));
}

TEST(Bc7, Mode3TwoSubsetsWithEndpointPBits) {
  // Partition 0: the right half is subset 1, anchored at texel 15.
  Bits b;
  b.put(8, 4).put(0, 6);
  b.each({127, 0, 0, 0}, 7).each({0, 0, 0, 0}, 7).each({0, 0, 0, 127}, 7);
  // Each endpoint has its own p-bit as the lowest of eight, so the first is (255, 1, 1) and the
  // last (1, 1, 255).
  b.each({1, 0, 0, 1}, 1);
  for (int i = 0; i < 16; ++i) {
    const bool anchor = i == 0 || i == 15;
    const unsigned index = anchor ? 1 : i == 1 ? 2 : 3;
    b.put(index, anchor ? 1 : 2);
  }
  const auto d = decode(decode_bc7, b.block());
  EXPECT_EQ(d.at(0), (Texel{171, 1, 1, 255}));
  EXPECT_EQ(d.at(1), (Texel{84, 0, 0, 255}));
  EXPECT_EQ(d.at(2), (Texel{1, 1, 255, 255}));
  EXPECT_EQ(d.at(15), (Texel{0, 0, 84, 255}));
}

// Mode 4: red 0 to 31, alpha 0 to 63; 2-bit indices i & 3, 3-bit indices i & 7.
std::array<std::uint8_t, 16> mode4_block(unsigned rotation, unsigned selection) {
  Bits b;
  b.put(16, 5).put(rotation, 2).put(selection, 1);
  b.each({0, 31}, 5).each({0, 0}, 5).each({0, 0}, 5).each({0, 63}, 6);
  // Texel 0 is the anchor of both index sets, so each stores it one bit short.
  for (unsigned i = 0; i < 16; ++i) b.put(i & 3, i == 0 ? 1 : 2);
  for (unsigned i = 0; i < 16; ++i) b.put(i & 7, i == 0 ? 2 : 3);
  return b.block();
}

// Texel 5 has 2-bit index 1, weight 21, giving 84, and 3-bit index 5, weight 46, giving 183. The
// two differ, so the result tells which set fed which channel.
TEST(Bc7, Mode4IndexSelectionAndRotation) {
  // Selection 0: colour from the 2-bit indices, alpha from the 3-bit ones.
  EXPECT_EQ(decode(decode_bc7, mode4_block(0, 0)).at(5), (Texel{84, 0, 0, 183}));
  // Selection 1 swaps them; rotation 2 then swaps green and alpha.
  EXPECT_EQ(decode(decode_bc7, mode4_block(2, 1)).at(5), (Texel{183, 84, 0, 0}));
  EXPECT_EQ(decode(decode_bc7, mode4_block(0, 1)).at(7), (Texel{255, 0, 0, 255}));
  // Rotation 3 swaps blue and alpha.
  EXPECT_EQ(decode(decode_bc7, mode4_block(3, 0)).at(5), (Texel{84, 0, 183, 0}));
}

TEST(Bc7, Mode5RotationSwapsRedAndAlpha) {
  Bits b;
  b.put(32, 6).put(1, 2);
  b.each({127, 0}, 7).each({64, 64}, 7).each({0, 127}, 7).each({0, 255}, 8);
  for (unsigned i = 0; i < 16; ++i) b.put(i & 3, i == 0 ? 1 : 2);
  for (unsigned i = 0; i < 16; ++i) b.put((i >> 2) & 3, i == 0 ? 1 : 2);
  const auto d = decode(decode_bc7, b.block());
  // Before the swap texel 1 is (171, 129, 84, 0): colour index 1, alpha index 0. Green 64 widens
  // from seven bits to 129 at both ends and stays constant.
  EXPECT_EQ(d.at(1), (Texel{0, 129, 84, 171}));
  EXPECT_EQ(d.at(14), (Texel{255, 129, 171, 84}));
}

TEST(Bc7, Mode6OneSubsetWithAlpha) {
  Bits b;
  b.put(64, 7);
  b.each({0, 127}, 7).each({127, 0}, 7).each({0, 0}, 7).each({127, 127}, 7);
  b.each({0, 1}, 1);
  for (unsigned i = 0; i < 16; ++i) b.put(i, i == 0 ? 3 : 4);
  const auto d = decode(decode_bc7, b.block());
  EXPECT_EQ(d.at(0), (Texel{0, 254, 0, 254}));
  // Four-bit index 5 has weight 21: green is (254 * 43 + 1 * 21 + 32) / 64 = 171.
  EXPECT_EQ(d.at(5), (Texel{84, 171, 0, 254}));
  EXPECT_EQ(d.at(15), (Texel{255, 1, 1, 255}));
}

TEST(Bc7, Mode7TwoSubsetsWithAlpha) {
  Bits b;
  b.put(128, 8).put(0, 6);
  b.each({31, 0, 0, 0}, 5).each({0, 0, 0, 0}, 5).each({0, 0, 0, 31}, 5).each({31, 0, 0, 15}, 5);
  b.each({1, 0, 0, 0}, 1);
  for (int i = 0; i < 16; ++i) {
    const bool anchor = i == 0 || i == 15;
    b.put(i == 0 ? 0 : anchor ? 1 : 3, anchor ? 1 : 2);
  }
  const auto d = decode(decode_bc7, b.block());
  EXPECT_EQ(d.at(0), (Texel{255, 4, 4, 255}));
  EXPECT_EQ(d.at(1), (Texel{0, 0, 0, 0}));
  // Blue 31 and alpha 15 with p-bit 0 are 62 and 30 in six bits, which widen to 251 and 121. Texel
  // 15, at weight 21, gets 82 and 40 of them.
  EXPECT_EQ(d.at(3), (Texel{0, 0, 251, 121}));
  EXPECT_EQ(d.at(15), (Texel{0, 0, 82, 40}));
}

TEST(Bc7, ReservedModeIsTransparentBlack) {
  std::array<std::uint8_t, 16> block;
  block.fill(0xFF);
  // The lowest set bit of the first byte names the mode, so 0 names none. The remaining bytes are
  // 0xFF so that black cannot come from empty data.
  block[0] = 0;
  const auto d = decode(decode_bc7, block);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.at(i), (Texel{0, 0, 0, 0}));
}

// Texel 0 must belong to subset 0 and every other anchor to its own subset, in all 64 partitions.
// A wrong anchor would shorten the wrong index and shift those after it.
TEST(Bc7, PartitionTablesAgreeWithTheirAnchors) {
  for (unsigned subsets : {2u, 3u})
    for (unsigned p = 0; p < 64; ++p) {
      EXPECT_EQ(bc7_subset(subsets, p, 0), 0) << p;
      for (unsigned s = 1; s < subsets; ++s) EXPECT_EQ(bc7_subset(subsets, p, bc7_anchor(subsets, p, s)), s) << p;
    }
}

}  // namespace
}  // namespace brenvik::gta5
