/*
 * Checks how pixel coordinates become addresses in GS memory, and how that memory stores pixels.
 * The four address functions are compared with fixed tables, then swept over a whole page to show
 * that no two pixels share a place. The GsMemory tests cover growth and wrapping. The last test
 * writes rectangles and reads them back by pixel and by raw byte, which ties the memory to the
 * address functions.
 */
#include <set>

#include <gtest/gtest.h>

#include "brenvik/assets/gs/memory.hpp"

namespace brenvik::assets {
namespace {

// bp counts 256-byte blocks and bw counts 64 pixels of buffer width. The expected value is a byte
// address, except for PSMT4, where it counts nibbles.
struct Address {
  std::uint32_t x, y, bp, bw, expected;
};

// Addresses worked out by hand from the console's page, block and column tables.
TEST(GsLayout, Psmct32) {
  // Example: (9, 2) is in the second 8 x 8 block, which adds 256. Inside it the pixel is (1, 2):
  // two rows down is the next 64-byte column, and one pixel right adds 4, so 256 + 64 + 4 = 324.
  const Address cases[] = {
      {0, 0, 0, 1, 0},       {1, 0, 0, 1, 4},         {2, 0, 0, 1, 16},   {0, 1, 0, 1, 8},
      {8, 0, 0, 1, 256},     {0, 8, 0, 1, 512},       {9, 2, 0, 1, 324},  {63, 31, 0, 1, 8188},
      {64, 0, 0, 2, 8192},   {0, 32, 0, 2, 16384},    {0, 0, 5, 1, 1280}, {16, 8, 0, 1, 6 * 256},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gs_address_ct32(c.x, c.y, c.bp, c.bw), c.expected) << c.x << "," << c.y;
}

TEST(GsLayout, Psmct16) {
  // Blocks are 16 x 8 here, and the one below the first is block 1 while the one to its right is
  // block 2, hence 256 for (0, 8) and 512 for (16, 0). Pixels 0 and 8 of a row share a 32-bit
  // word, so x = 8 gives address 2.
  const Address cases[] = {
      {0, 0, 0, 1, 0},     {1, 0, 0, 1, 4},        {8, 0, 0, 1, 2},       {16, 0, 0, 1, 512},
      {0, 8, 0, 1, 256},   {15, 7, 0, 1, 254},     {63, 63, 0, 1, 8190},  {0, 2, 0, 1, 64},
      {64, 0, 0, 2, 8192}, {0, 64, 0, 2, 16384},   {0, 0, 2, 1, 512},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gs_address_ct16(c.x, c.y, c.bp, c.bw), c.expected) << c.x << "," << c.y;
}

TEST(GsLayout, Psmt8) {
  // A T8 page is 128 pixels wide, two units of bw, so a row of pages holds bw / 2 of them. At (0,
  // 64) that gives 8192 for bw 2 and 16384 for bw 4. With bw 1 the integer division gives 0, and
  // the row lands on address 0 again.
  const Address cases[] = {
      {0, 0, 0, 2, 0},     {1, 0, 0, 2, 4},       {8, 0, 0, 2, 2},        {0, 1, 0, 2, 8},
      {0, 2, 0, 2, 33},    {4, 2, 0, 2, 1},       {0, 4, 0, 2, 96},       {4, 4, 0, 2, 64},
      {15, 15, 0, 2, 255}, {16, 0, 0, 2, 256},    {0, 16, 0, 2, 512},     {128, 0, 0, 2, 8192},
      {0, 64, 0, 2, 8192}, {0, 64, 0, 4, 16384},  {0, 64, 0, 1, 0},       {0, 0, 32, 2, 8192},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gs_address_t8(c.x, c.y, c.bp, c.bw), c.expected) << c.x << "," << c.y << " bw " << c.bw;
}

TEST(GsLayout, Psmt4NibbleAddresses) {
  // Everything is doubled against byte addresses: a block is 512 nibbles and a page 16384. An odd
  // result means the high nibble, so 65 at (0, 2) is the high half of byte 32.
  const Address cases[] = {
      {0, 0, 0, 2, 0},      {1, 0, 0, 2, 8},     {8, 0, 0, 2, 2},      {16, 0, 0, 2, 4},
      {24, 0, 0, 2, 6},     {0, 1, 0, 2, 16},    {0, 2, 0, 2, 65},     {4, 2, 0, 2, 1},
      {0, 4, 0, 2, 192},    {4, 4, 0, 2, 128},   {31, 15, 0, 2, 511},  {32, 0, 0, 2, 1024},
      {0, 16, 0, 2, 512},   {128, 0, 0, 2, 16384}, {0, 128, 0, 2, 16384}, {0, 0, 1, 2, 512},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gs_address_t4(c.x, c.y, c.bp, c.bw), c.expected) << c.x << "," << c.y;
}

// Every pixel of one page has its own place, and the page fills exactly 8192 bytes.
TEST(GsLayout, EachPageIsAPermutation) {
  struct Format {
    const char* name;
    std::uint32_t width, height, bw, units;
    std::uint32_t (*address)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
    std::uint32_t step;  // address units a pixel occupies
  };
  // In each row width * height * step equals units, for example 64 * 32 * 4 = 8192. Distinct,
  // aligned addresses below units therefore leave no gap in the page.
  const Format formats[] = {
      {"ct32", 64, 32, 1, 8192, gs_address_ct32, 4},
      {"ct16", 64, 64, 1, 8192, gs_address_ct16, 2},
      {"t8", 128, 64, 2, 8192, gs_address_t8, 1},
      {"t4", 128, 128, 2, 16384, gs_address_t4, 1},
  };
  for (const auto& f : formats) {
    std::set<std::uint32_t> seen;
    for (std::uint32_t y = 0; y < f.height; ++y)
      for (std::uint32_t x = 0; x < f.width; ++x) {
        const auto a = f.address(x, y, 0, f.bw);
        EXPECT_EQ(a % f.step, 0u) << f.name;
        EXPECT_LT(a, f.units) << f.name;
        seen.insert(a);
      }
    EXPECT_EQ(seen.size(), f.width * f.height) << f.name;
  }
}

TEST(GsMemory, GrowsByBlocksWrapsAndReadsZerosBeyond) {
  GsMemory memory;
  EXPECT_EQ(memory.read(1000), 0);
  // Byte 300 is in the second 256-byte block, so the memory grows to the end of that block, 512
  // bytes. The read before it must not grow anything.
  memory.write(300, 7);
  EXPECT_EQ(memory.bytes().size(), 512u);
  EXPECT_EQ(memory.read(300), 7);
  EXPECT_EQ(memory.read(300 + kGsMemorySize), 7);  // addresses wrap at 4 MiB
  memory.write(kGsMemorySize + 5, 9);
  EXPECT_EQ(memory.read(5), 9);
  EXPECT_EQ(memory.bytes().size(), 512u);
}

TEST(GsMemory, WriteRectPlacesPixelsAndFillsIndexedFormatsWithZeros) {
  GsMemory memory;
  // PSMCT32 2 x 2 at (1, 0): the source pixels go to their layout addresses.
  const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  gs_write_rect(memory, kPsmct32, 0, 1, 1, 0, 2, 2, rgba);
  EXPECT_EQ(gs_read_pixel(memory, kPsmct32, 1, 0, 0, 1), 0x04030201u);
  EXPECT_EQ(gs_read_pixel(memory, kPsmct32, 2, 0, 0, 1), 0x08070605u);
  EXPECT_EQ(gs_read_pixel(memory, kPsmct32, 1, 1, 0, 1), 0x0C0B0A09u);
  EXPECT_EQ(memory.read(gs_address_ct32(2, 1, 0, 1) + 3), 16);
  EXPECT_EQ(gs_read_pixel(memory, kPsmct24, 2, 1, 0, 1), 0x0F0E0Du);

  // Short data: PSMCT16 leaves the rest alone, PSMT8 writes zeros.
  GsMemory indexed;
  // The fill with 0xAA makes the zeros written by the shorter second call distinguishable from
  // memory that was never touched.
  gs_write_rect(indexed, kPsmt8, 0, 2, 0, 0, 4, 1, std::vector<std::uint8_t>(4, 0xAA));
  gs_write_rect(indexed, kPsmt8, 0, 2, 0, 0, 4, 1, std::vector<std::uint8_t>{5, 6});
  EXPECT_EQ(gs_read_pixel(indexed, kPsmt8, 0, 0, 0, 2), 5u);
  EXPECT_EQ(gs_read_pixel(indexed, kPsmt8, 1, 0, 0, 2), 6u);
  EXPECT_EQ(gs_read_pixel(indexed, kPsmt8, 2, 0, 0, 2), 0u);
  GsMemory colour;
  gs_write_rect(colour, kPsmct16, 0, 1, 0, 0, 2, 1, std::vector<std::uint8_t>{0x1F, 0x80, 0x11, 0x22});
  // Two bytes cover the first pixel only, so the second keeps 0x2211 from the call before.
  gs_write_rect(colour, kPsmct16, 0, 1, 0, 0, 2, 1, std::vector<std::uint8_t>{0x34, 0x12});
  EXPECT_EQ(gs_read_pixel(colour, kPsmct16, 0, 0, 0, 1), 0x1234u);
  EXPECT_EQ(gs_read_pixel(colour, kPsmct16, 1, 0, 0, 1), 0x2211u);

  // PSMT4: two pixels a byte, low nibble first; a store changes only its nibble.
  GsMemory nibbles;
  gs_write_rect(nibbles, kPsmt4, 0, 2, 0, 0, 2, 1, std::vector<std::uint8_t>{0xB7});
  EXPECT_EQ(gs_read_pixel(nibbles, kPsmt4, 0, 0, 0, 2), 7u);
  EXPECT_EQ(gs_read_pixel(nibbles, kPsmt4, 1, 0, 0, 2), 0xBu);
  gs_write_rect(nibbles, kPsmt4, 0, 2, 8, 0, 1, 1, std::vector<std::uint8_t>{0x3});  // nibble 2 of byte 1
  EXPECT_EQ(nibbles.read(1), 0x03);
  gs_write_rect(nibbles, kPsmt4, 0, 2, 0, 2, 1, 1, std::vector<std::uint8_t>{0xC});  // nibble 65: high of 32
  EXPECT_EQ(nibbles.read(32), 0xC0);
  // Pixel 1 is at nibble 8, which puts 0xB in byte 4. Byte 0 therefore holds just the 7 of pixel
  // 0, and the later stores must leave it alone.
  EXPECT_EQ(nibbles.read(0), 0x07);
}

}  // namespace
}  // namespace brenvik::assets
