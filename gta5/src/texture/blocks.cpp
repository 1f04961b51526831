/*
 * Decodes one 4x4 texel block of BC1 to BC5 or BC7 into 64 bytes of RGBA, row by row with four
 * bytes per texel. The decoders keep no state between calls; the caller provides a whole block (8
 * bytes for BC1 and BC4, 16 for the others) and room for all 64 bytes. BC1 to BC5 are put together
 * from decode_colour and decode_channel, and where both run, the colour half goes first because it
 * also writes alpha. BC7 is read as one bit stream whose field widths come from kModes, so each
 * read depends on the ones before it having taken the right number of bits.
 */
#include "brenvik/gta5/texture/blocks.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "brenvik/core/bytes.hpp"

namespace brenvik::gta5 {

namespace {

using core::load_le;

struct Rgb {
  unsigned r, g, b;
};

// The top bits are repeated in the freed low bits so that the full range is reached: a red of 31
// gives 255 and one of 16 gives 128 | 4 = 132.
Rgb expand_565(unsigned c) {
  const unsigned r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

// The colour half of BC1 to BC3. `four_colour` forces the four-colour mode (BC2, BC3).
void decode_colour(const std::uint8_t* block, std::uint8_t* rgba, bool four_colour) {
  const unsigned c0 = load_le<std::uint16_t>(block), c1 = load_le<std::uint16_t>(block + 2);
  const Rgb p0 = expand_565(c0), p1 = expand_565(c1);
  // The last two entries start as zeros; the three-colour mode relies on that for its transparent
  // entry.
  std::uint8_t palette[4][4] = {
      {static_cast<std::uint8_t>(p0.r), static_cast<std::uint8_t>(p0.g), static_cast<std::uint8_t>(p0.b), 255},
      {static_cast<std::uint8_t>(p1.r), static_cast<std::uint8_t>(p1.g), static_cast<std::uint8_t>(p1.b), 255},
      {},
      {}};
  // The order of the two packed 16-bit endpoints chooses the mode, so they are compared before
  // expansion. Equal endpoints take the three-colour branch unless `four_colour` is set.
  if (four_colour || c0 > c1) {
    for (int c = 0; c < 3; ++c) {
      // The thirds are truncated: channels of 255 and 0 give 170 here and 85 in the next entry.
      palette[2][c] = static_cast<std::uint8_t>((2 * palette[0][c] + palette[1][c]) / 3);
      palette[3][c] = static_cast<std::uint8_t>((palette[0][c] + 2 * palette[1][c]) / 3);
    }
    palette[2][3] = palette[3][3] = 255;
  } else {
    for (int c = 0; c < 3; ++c) palette[2][c] = static_cast<std::uint8_t>((palette[0][c] + palette[1][c]) / 2);
    palette[2][3] = 255;  // palette[3] stays transparent black
  }
  // Two bits per texel, with texel 0 in the lowest bits.
  const std::uint32_t indices = load_le<std::uint32_t>(block + 4);
  for (unsigned i = 0; i < 16; ++i) std::memcpy(rgba + 4 * i, palette[(indices >> (2 * i)) & 3], 4);
}

// An interpolated 8-bit channel (BC3 alpha, BC4, BC5): two endpoints and 3-bit indices, written
// into byte `channel` of every texel.
void decode_channel(const std::uint8_t* block, std::uint8_t* rgba, unsigned channel) {
  // As in the colour half, the order of the endpoints is part of the data and chooses between the
  // two palettes below.
  const unsigned a0 = block[0], a1 = block[1];
  unsigned palette[8] = {a0, a1};
  if (a0 > a1) {
    // Six steps between the endpoints: 200 and 60 give 180, 160, 140, 120, 100 and 80 in entries 2
    // to 7.
    for (unsigned i = 1; i < 7; ++i) palette[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    // Only four steps here, as the last two entries are fixed at 0 and 255: 50 and 100 give 60,
    // 70, 80 and 90.
    for (unsigned i = 1; i < 5; ++i) palette[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
  // The 48 index bits are gathered byte by byte, since an 8-byte load from block + 2 would run
  // past the 8 bytes of this half. They must be joined before use because indices cross byte
  // borders: texel 2 has bits 6 to 8.
  std::uint64_t indices = 0;
  for (int i = 0; i < 6; ++i) indices |= std::uint64_t{block[2 + i]} << (8 * i);
  for (unsigned i = 0; i < 16; ++i) rgba[4 * i + channel] = static_cast<std::uint8_t>(palette[(indices >> (3 * i)) & 7]);
}

// ---- BC7 ----

// Subset of each texel (bit i of entry p) in the two-subset partitions.
constexpr std::array<std::uint16_t, 64> kPartitions2 = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22};

// Subset of each texel in the three-subset partitions.
constexpr std::uint8_t kPartitions3[64][16] = {
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
    {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2}, {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
    {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2}, {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
    {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2}, {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
    {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2}, {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
    {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1}, {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2}, {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
    {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0}, {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1}, {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1}, {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1}, {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1}, {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2}, {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
    {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2}, {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2}, {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
    {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
    {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0}};

// Anchor texel of the second subset (two subsets) and of the second and third (three subsets).
constexpr std::uint8_t kAnchor2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                       15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,
                                       15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6,
                                       6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15};
// Indexed by partition like kPartitions3, so both tables must keep the same order: partition 0
// gives texel 3, which kPartitions3[0] puts in subset 1.
constexpr std::uint8_t kAnchor3Second[64] = {3,  3,  15, 15, 8,  3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,
                                             3,  3,  8,  15, 3,  3,  6,  10, 5,  8,  8,  6,  8,  5,  15, 15,
                                             8,  15, 3,  5,  6,  10, 8,  15, 15, 3,  15, 5,  15, 15, 15, 15,
                                             3,  15, 5,  5,  5,  8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3};
// The same for subset 2: partition 1 gives texel 8, which kPartitions3[1] puts in subset 2.
constexpr std::uint8_t kAnchor3Third[64] = {15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,
                                            15, 8,  15, 3,  15, 8,  15, 8,  3,  15, 6,  10, 15, 15, 10, 8,
                                            15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15, 3,  6,  6,  8,
                                            15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};

// Weights of the second endpoint in 64ths; the first endpoint gets the rest. The ends are 0 and
// 64, so the lowest and highest index give an endpoint exactly.
constexpr std::uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr std::uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr std::uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// The layout of one BC7 mode. `colour_bits` and `alpha_bits` are per channel and endpoint without
// the p-bit; the two p-bit fields are flags, for one bit per endpoint or one per subset. A width
// of 0 means that the block has no such field.
struct Bc7Mode {
  std::uint8_t subsets, partition_bits, rotation_bits, selection_bits, colour_bits, alpha_bits;
  std::uint8_t endpoint_pbits, shared_pbits, index_bits, index2_bits;
};

// Indexed by mode number. The widths of each row, with the mode prefix and the shortened anchor
// indices, add up to exactly 128 bits: mode 6 has 7 of prefix, 56 of endpoints, 2 p-bits and 63 of
// indices. A wrong width shifts everything read after it.
constexpr Bc7Mode kModes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0}};

// The 128 bits of a block, taken from the lowest bit up.
class BitReader {
 public:
  explicit BitReader(const std::uint8_t* block)
      : lo_(load_le<std::uint64_t>(block)), hi_(load_le<std::uint64_t>(block + 8)) {}

  // Fields may cross the border between the two halves: 7 bits at position 60 take 4 from `lo_`
  // and 3 from `hi_`. In that case `pos_` lies between 1 and 63, which keeps both shifts below 64.
  // The caller must not read past bit 128, which the widths in kModes ensure.
  unsigned take(unsigned n) {
    if (n == 0) return 0;
    std::uint64_t v;
    if (pos_ >= 64)
      v = hi_ >> (pos_ - 64);
    else if (pos_ + n <= 64)
      v = lo_ >> pos_;
    else
      v = (lo_ >> pos_) | (hi_ << (64 - pos_));
    pos_ += n;
    return static_cast<unsigned>(v & ((std::uint64_t{1} << n) - 1));
  }
  void skip(unsigned n) { pos_ += n; }

 private:
  std::uint64_t lo_, hi_;
  // Position of the next unread bit, counted over both halves.
  unsigned pos_ = 0;
};

// An endpoint of `bits` bits (its p-bit included) widened to 8 bits by repeating its top bits.
unsigned widen(unsigned value, unsigned bits) {
  // For example, the 5-bit value 22 becomes 176 | 5 = 181. A single repeat fills the low bits only
  // if `bits` is at least 4; the modes give 5 to 8, and at 8 the value stays as it is.
  value <<= 8 - bits;
  return value | (value >> bits);
}

// Widths other than 2 and 3 get the 16-entry table, which fits because the modes use only 2, 3 and
// 4.
const std::uint8_t* weights_for(unsigned index_bits) {
  return index_bits == 2 ? kWeights2 : index_bits == 3 ? kWeights3 : kWeights4;
}

}  // namespace

// The two-subset table has one bit per texel, the three-subset table one byte; with a single
// subset the partition is ignored. `partition` must be below 64 and `texel` below 16, as neither
// is checked.
std::uint8_t bc7_subset(unsigned subsets, unsigned partition, unsigned texel) {
  if (subsets == 2) return static_cast<std::uint8_t>((kPartitions2[partition] >> texel) & 1);
  if (subsets == 3) return kPartitions3[partition][texel];
  return 0;
}

// Subset 0 is anchored at texel 0 in every partition, so it needs no table. For the others, a
// count other than 2 is taken as three subsets.
std::uint8_t bc7_anchor(unsigned subsets, unsigned partition, unsigned subset) {
  if (subset == 0) return 0;
  if (subsets == 2) return kAnchor2[partition];
  return subset == 1 ? kAnchor3Second[partition] : kAnchor3Third[partition];
}

void decode_bc1(const std::uint8_t* block, std::uint8_t* rgba) { decode_colour(block, rgba, false); }

void decode_bc2(const std::uint8_t* block, std::uint8_t* rgba) {
  // The colour half is the second one and must be decoded first: it sets every alpha to 255, which
  // the loop below then replaces.
  decode_colour(block + 8, rgba, true);
  const std::uint64_t alpha = load_le<std::uint64_t>(block);
  // Multiplying by 17 spreads 4 bits over the full range: 15 becomes 255 and 8 becomes 136.
  for (unsigned i = 0; i < 16; ++i) rgba[4 * i + 3] = static_cast<std::uint8_t>(((alpha >> (4 * i)) & 15) * 17);
}

void decode_bc3(const std::uint8_t* block, std::uint8_t* rgba) {
  decode_colour(block + 8, rgba, true);
  // Runs after the colour half, whose alpha of 255 it overwrites.
  decode_channel(block, rgba, 3);
}

void decode_bc4(const std::uint8_t* block, std::uint8_t* rgba) {
  for (unsigned i = 0; i < 16; ++i) {
    // decode_channel writes red alone, so the other three bytes are set here.
    rgba[4 * i + 1] = rgba[4 * i + 2] = 0;
    rgba[4 * i + 3] = 255;
  }
  decode_channel(block, rgba, 0);
}

void decode_bc5(const std::uint8_t* block, std::uint8_t* rgba) {
  for (unsigned i = 0; i < 16; ++i) {
    rgba[4 * i + 2] = 0;
    rgba[4 * i + 3] = 255;
  }
  decode_channel(block, rgba, 0);
  // Each half is a complete channel block with its own endpoints and indices: the first goes to
  // red, the second to green.
  decode_channel(block + 8, rgba, 1);
}

void decode_bc7(const std::uint8_t* block, std::uint8_t* rgba) {
  // Without a set bit in the first byte there is no mode, and __builtin_ctz is undefined for 0.
  if (block[0] == 0) {
    std::memset(rgba, 0, 64);  // reserved mode
    return;
  }
  // The mode is the number of zero bits below the first set bit: a first byte of 0x40 means mode
  // 6, whose prefix takes 7 bits.
  const unsigned mode_number = static_cast<unsigned>(__builtin_ctz(block[0]));
  const Bc7Mode& mode = kModes[mode_number];
  BitReader bits(block);
  bits.skip(mode_number + 1);
  const unsigned partition = bits.take(mode.partition_bits);
  const unsigned rotation = bits.take(mode.rotation_bits);
  const unsigned selection = bits.take(mode.selection_bits);

  const unsigned endpoints = 2u * mode.subsets;
  // Subset s owns endpoints 2s and 2s + 1, so three subsets need six. The stream holds them
  // channel by channel: red of every endpoint, then green, blue and alpha.
  unsigned ep[6][4] = {};
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned e = 0; e < endpoints; ++e) ep[e][c] = bits.take(mode.colour_bits);
  for (unsigned e = 0; e < endpoints; ++e) ep[e][3] = bits.take(mode.alpha_bits);

  unsigned colour_bits = mode.colour_bits, alpha_bits = mode.alpha_bits;
  if (mode.endpoint_pbits || mode.shared_pbits) {
    unsigned pbit[6] = {};
    if (mode.endpoint_pbits)
      for (unsigned e = 0; e < endpoints; ++e) pbit[e] = bits.take(1);
    else
      for (unsigned s = 0; s < mode.subsets; ++s) pbit[2 * s] = pbit[2 * s + 1] = bits.take(1);
    // The p-bit becomes the new lowest bit of all channels. In modes without alpha this leaves a
    // stray 0 or 1 in ep[e][3], which the widening step replaces with 255.
    for (unsigned e = 0; e < endpoints; ++e)
      for (unsigned c = 0; c < 4; ++c) ep[e][c] = (ep[e][c] << 1) | pbit[e];
    ++colour_bits;
    if (alpha_bits) ++alpha_bits;
  }
  for (unsigned e = 0; e < endpoints; ++e) {
    for (unsigned c = 0; c < 3; ++c) ep[e][c] = widen(ep[e][c], colour_bits);
    ep[e][3] = alpha_bits ? widen(ep[e][3], alpha_bits) : 255;
  }

  // Each subset's anchor texel stores its index with the top bit (always 0) left out.
  std::uint8_t subset_of[16];
  // Texel 0 anchors subset 0 and is set from the start. Mode 0 with partition 0 adds texels 3 and
  // 15, giving 0x8009.
  unsigned anchors = 1;  // bit i: texel i is an anchor
  for (unsigned i = 0; i < 16; ++i) subset_of[i] = bc7_subset(mode.subsets, partition, i);
  for (unsigned s = 1; s < mode.subsets; ++s) anchors |= 1u << bc7_anchor(mode.subsets, partition, s);
  unsigned primary[16], secondary[16] = {};
  for (unsigned i = 0; i < 16; ++i) primary[i] = bits.take(mode.index_bits - ((anchors >> i) & 1));
  // Only modes with a single subset have a second index set, so texel 0 is its sole anchor.
  if (mode.index2_bits)
    for (unsigned i = 0; i < 16; ++i) secondary[i] = bits.take(mode.index2_bits - (i == 0 ? 1 : 0));

  const std::uint8_t* colour_weights = weights_for(mode.index_bits);
  const std::uint8_t* alpha_weights = colour_weights;
  const unsigned* colour_index = primary;
  const unsigned* alpha_index = primary;
  if (mode.index2_bits) {
    alpha_weights = weights_for(mode.index2_bits);
    alpha_index = secondary;
    // Weights and indices have to be swapped together: in mode 4 one set has 2 bits and the other
    // 3, and a 3-bit index would overrun the 4-entry table.
    if (selection) {
      std::swap(colour_weights, alpha_weights);
      std::swap(colour_index, alpha_index);
    }
  }
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned* e0 = ep[2 * subset_of[i]];
    const unsigned* e1 = ep[2 * subset_of[i] + 1];
    const unsigned wc = colour_weights[colour_index[i]], wa = alpha_weights[alpha_index[i]];
    std::uint8_t* out = rgba + 4 * i;
    // Adding 32 rounds to nearest: 100 and 200 with weight 21 give (4300 + 4200 + 32) >> 6 = 133.
    // The weights add up to 64, so the result stays within 8 bits.
    for (unsigned c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(((64 - wc) * e0[c] + wc * e1[c] + 32) >> 6);
    out[3] = static_cast<std::uint8_t>(((64 - wa) * e0[3] + wa * e1[3] + 32) >> 6);
    // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It comes after the interpolation
    // because the stored alpha channel uses its own weights and indices.
    if (rotation) std::swap(out[3], out[rotation - 1]);
  }
}

}  // namespace brenvik::gta5
