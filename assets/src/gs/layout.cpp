// The GS's published local-memory layouts. A page holds 32 blocks of 256 bytes; the block tables
// give each block's number by its position in the page, the column tables each pixel's place
// inside its block.
#include <array>

#include "brenvik/assets/gs/memory.hpp"

namespace brenvik::assets {
namespace {

// PSMCT32 (and PSMCT24): pages of 64 x 32 pixels, blocks of 8 x 8, columns of 8 x 2.
constexpr std::uint8_t kBlocks32[4][8] = {
    {0, 1, 4, 5, 16, 17, 20, 21},
    {2, 3, 6, 7, 18, 19, 22, 23},
    {8, 9, 12, 13, 24, 25, 28, 29},
    {10, 11, 14, 15, 26, 27, 30, 31},
};
// Word of the block (0 to 63) by pixel row and column within the block.
constexpr std::uint8_t kColumns32[8][8] = {
    {0, 1, 4, 5, 8, 9, 12, 13},     {2, 3, 6, 7, 10, 11, 14, 15},
    {16, 17, 20, 21, 24, 25, 28, 29}, {18, 19, 22, 23, 26, 27, 30, 31},
    {32, 33, 36, 37, 40, 41, 44, 45}, {34, 35, 38, 39, 42, 43, 46, 47},
    {48, 49, 52, 53, 56, 57, 60, 61}, {50, 51, 54, 55, 58, 59, 62, 63},
};

// PSMCT16: pages of 64 x 64 pixels, blocks of 16 x 8.
constexpr std::uint8_t kBlocks16[8][4] = {
    {0, 2, 8, 10},   {1, 3, 9, 11},   {4, 6, 12, 14},  {5, 7, 13, 15},
    {16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31},
};
// Half-word of the block (0 to 127) by pixel row and column within the block.
constexpr std::uint8_t kColumns16[8][16] = {
    {0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27},
    {4, 6, 12, 14, 20, 22, 28, 30, 5, 7, 13, 15, 21, 23, 29, 31},
    {32, 34, 40, 42, 48, 50, 56, 58, 33, 35, 41, 43, 49, 51, 57, 59},
    {36, 38, 44, 46, 52, 54, 60, 62, 37, 39, 45, 47, 53, 55, 61, 63},
    {64, 66, 72, 74, 80, 82, 88, 90, 65, 67, 73, 75, 81, 83, 89, 91},
    {68, 70, 76, 78, 84, 86, 92, 94, 69, 71, 77, 79, 85, 87, 93, 95},
    {96, 98, 104, 106, 112, 114, 120, 122, 97, 99, 105, 107, 113, 115, 121, 123},
    {100, 102, 108, 110, 116, 118, 124, 126, 101, 103, 109, 111, 117, 119, 125, 127},
};

// PSMT8: pages of 128 x 64 pixels, blocks of 16 x 16 (the PSMCT32 block order).
// PSMT4: pages of 128 x 128 pixels, blocks of 32 x 16 (the PSMCT16 block order).
//
// Their columns hold 4 pixel rows. Pixel row r of a column takes, for its columns x & 7, the
// words of PSMCT32 column row r & 1; rows 2 and 3 of even columns and rows 0 and 1 of odd columns
// are rotated by four pixels. Within a word, row pair r >> 1 and the pixel group x >> 3 pick the
// byte (PSMT8) or nibble (PSMT4).
template <int kWidth, int kUnitsPerWord>
constexpr auto make_indexed_columns() {
  std::array<std::array<std::uint16_t, kWidth>, 16> table{};
  for (int y = 0; y < 16; ++y) {
    const int column = y / 4, r = y % 4;
    const bool rotated = (column % 2 == 0) == (r >= 2);
    for (int x = 0; x < kWidth; ++x) {
      const int wx = rotated ? ((x & 7) + 4) & 7 : x & 7;
      const int word = kColumns32[r & 1][wx];
      const int unit = (r >> 1) + 2 * (x >> 3);
      table[y][x] = static_cast<std::uint16_t>((column * 16 + word) * kUnitsPerWord + unit);
    }
  }
  return table;
}
constexpr auto kColumns8 = make_indexed_columns<16, 4>();   // byte of the block, 0 to 255
constexpr auto kColumns4 = make_indexed_columns<32, 8>();   // nibble of the block, 0 to 511

}  // namespace

std::uint32_t gs_address_ct32(std::uint32_t x, std::uint32_t y, std::uint32_t bp, std::uint32_t bw) {
  const std::uint32_t page = x / 64 + (y / 32) * bw;
  const std::uint32_t px = x % 64, py = y % 32;
  const std::uint32_t block = kBlocks32[py / 8][px / 8];
  const std::uint32_t word = kColumns32[py % 8][px % 8];
  return bp * kGsBlockSize + page * kGsPageSize + block * kGsBlockSize + word * 4;
}

std::uint32_t gs_address_ct16(std::uint32_t x, std::uint32_t y, std::uint32_t bp, std::uint32_t bw) {
  const std::uint32_t page = x / 64 + (y / 64) * bw;
  const std::uint32_t px = x % 64, py = y % 64;
  const std::uint32_t block = kBlocks16[py / 8][px / 16];
  const std::uint32_t half = kColumns16[py % 8][px % 16];
  return bp * kGsBlockSize + page * kGsPageSize + block * kGsBlockSize + half * 2;
}

std::uint32_t gs_address_t8(std::uint32_t x, std::uint32_t y, std::uint32_t bp, std::uint32_t bw) {
  const std::uint32_t page = x / 128 + (y / 64) * (bw / 2);
  const std::uint32_t px = x % 128, py = y % 64;
  const std::uint32_t block = kBlocks32[py / 16][px / 16];
  return bp * kGsBlockSize + page * kGsPageSize + block * kGsBlockSize + kColumns8[py % 16][px % 16];
}

std::uint32_t gs_address_t4(std::uint32_t x, std::uint32_t y, std::uint32_t bp, std::uint32_t bw) {
  const std::uint32_t page = x / 128 + (y / 128) * (bw / 2);
  const std::uint32_t px = x % 128, py = y % 128;
  const std::uint32_t block = kBlocks16[py / 16][px / 32];
  return (bp * kGsBlockSize + page * kGsPageSize + block * kGsBlockSize) * 2 + kColumns4[py % 16][px % 32];
}

std::uint32_t gs_block_address(std::uint32_t psm, std::uint32_t x, std::uint32_t y, std::uint32_t bp,
                               std::uint32_t bw) {
  switch (psm) {
    case kPsmct16: return gs_address_ct16(x, y, bp, bw);
    case kPsmt8: return gs_address_t8(x, y, bp, bw);
    case kPsmt4: return gs_address_t4(x, y, bp, bw) / 2;
    default: return gs_address_ct32(x, y, bp, bw);
  }
}

}  // namespace brenvik::assets
