/*
 * Checks the texture hashes computed from GS memory against XXH3-64 run directly over blocks
 * listed by hand. A level is hashed as whole 256-byte blocks, in the order in which its rows of
 * blocks cross the texture, so both the choice and the order of blocks are part of the result. The
 * first tests call hash_gs_level on a synthetic memory. The later ones encode or assemble a GIM,
 * parse it and check the full key from pcsx2_texture_hash: pixel hash, palette hash, TEX0 bits and
 * the optional mipmapped key.
 */
#include "brenvik/assets/gs/texture_hash.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include "brenvik/assets/gim/decode.hpp"
#include "brenvik/assets/gim/encode.hpp"
#include "brenvik/testkit/models/gim_file.hpp"

namespace brenvik::assets {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A memory whose blocks 0 to `count` - 1 each hold their own pattern.
GsMemory patterned_blocks(std::uint32_t count) {
  // 31 is odd, so the first bytes of up to 256 blocks all differ. A skipped, repeated or swapped
  // block then feeds different bytes to the hash.
  GsMemory memory;
  for (std::uint32_t block = 0; block < count; ++block)
    for (std::uint32_t i = 0; i < kGsBlockSize; ++i)
      memory.write(block * kGsBlockSize + i, static_cast<std::uint8_t>(block * 31 + i * 7 + 1));
  return memory;
}

// XXH3-64 of the given blocks of the memory, one after another, zeros beyond what was written.
std::uint64_t hash_of_blocks(const GsMemory& memory, std::initializer_list<std::uint32_t> blocks) {
  // Bytes are taken in storage order within a block, not in pixel order. The blocks are joined
  // into one buffer because the hash of a sequence cannot be built from separate block hashes.
  Bytes all;
  for (auto block : blocks)
    for (std::uint32_t i = 0; i < kGsBlockSize; ++i) all.push_back(memory.read(block * kGsBlockSize + i));
  return XXH3_64bits(all.data(), all.size());
}

// The sides are given as base-2 logarithms. A failure is recorded with EXPECT because the fatal
// ASSERT macros work only in functions that return void.
std::uint64_t level_hash(const GsMemory& memory, std::uint32_t bp, std::uint32_t bw, std::uint32_t psm,
                         std::uint32_t tw, std::uint32_t th) {
  Xxh3Stream hash;
  auto r = hash_gs_level(memory, bp, bw, psm, tw, th, hash);
  EXPECT_TRUE(r) << r.error().full();
  return hash.digest();
}

TEST(TextureHash, VisitsBlocksRowByRowInLayoutOrder) {
  const GsMemory memory = patterned_blocks(100);
  struct Case {
    const char* name;
    std::uint32_t bp, bw, psm, tw, th;
    std::uint64_t expected;
  };
  // The block shape depends on the format: 8 x 8 for ct32, 16 x 16 for t8, 32 x 16 for t4. In the
  // 16 x 128 t8 case the texture is one block wide and eight high; its fifth row starts at y = 64,
  // and with bw 4 a row of pages is two pages of 32 blocks, hence the jump from 10 to 64.
  const Case cases[] = {
      {"ct32 16x16", 0, 1, kPsmct32, 4, 4, hash_of_blocks(memory, {0, 1, 2, 3})},
      {"ct32 32x8", 0, 1, kPsmct32, 5, 3, hash_of_blocks(memory, {0, 1, 4, 5})},
      {"ct32 128x8 over two pages", 0, 2, kPsmct32, 7, 3,
       hash_of_blocks(memory, {0, 1, 4, 5, 16, 17, 20, 21, 32, 33, 36, 37, 48, 49, 52, 53})},
      {"ct32 8x8 at block 7", 7, 1, kPsmct32, 3, 3, hash_of_blocks(memory, {7})},
      {"t8 32x16", 0, 2, kPsmt8, 5, 4, hash_of_blocks(memory, {0, 1})},
      {"t8 16x32", 0, 2, kPsmt8, 4, 5, hash_of_blocks(memory, {0, 2})},
      {"t8 16x128 with bw 4", 0, 4, kPsmt8, 4, 7, hash_of_blocks(memory, {0, 2, 8, 10, 64, 66, 72, 74})},
      {"t4 32x32", 0, 2, kPsmt4, 5, 5, hash_of_blocks(memory, {0, 1})},
      {"t4 64x16", 0, 2, kPsmt4, 6, 4, hash_of_blocks(memory, {0, 2})},
      {"ct32 beyond the memory", 200, 1, kPsmct32, 3, 3, hash_of_blocks(memory, {200})},
  };
  for (const auto& c : cases) EXPECT_EQ(level_hash(memory, c.bp, c.bw, c.psm, c.tw, c.th), c.expected) << c.name;
  // The zero block beyond the memory is a real zero block.
  const Bytes zeros(256, 0);
  EXPECT_EQ(level_hash(memory, 200, 1, kPsmct32, 3, 3), XXH3_64bits(zeros.data(), zeros.size()));
}

TEST(TextureHash, ExpandPathFormatsAndSmallLevelsAreRefused) {
  const GsMemory memory = patterned_blocks(4);
  struct Case {
    std::uint32_t psm, tw, th;
    const char* message;
  };
  // Ct16 and Ct24 are refused even at 16 x 16. The other formats are refused when a side is
  // smaller than one block, such as 8 x 4 for ct32 or 32 x 8 for t4. The last row has th 4 but tw
  // 12, and 1 << 12 is 4096.
  const Case cases[] = {
      {kPsmct16, 4, 4, "PCSX2 expand-path hashing not implemented (Ct16 16x16)"},
      {kPsmct24, 4, 4, "PCSX2 expand-path hashing not implemented (Ct24 16x16)"},
      {kPsmct32, 3, 2, "PCSX2 expand-path hashing not implemented (Ct32 8x4)"},
      {kPsmt8, 3, 4, "PCSX2 expand-path hashing not implemented (T8 8x16)"},
      {kPsmt4, 5, 3, "PCSX2 expand-path hashing not implemented (T4 32x8)"},
      {0x1B, 4, 4, "unsupported PSM"},
      {kPsmct32, 12, 4, "texture sides 4096x16 above 1024"},
  };
  for (const auto& c : cases) {
    Xxh3Stream hash;
    auto r = hash_gs_level(memory, 0, 1, c.psm, c.tw, c.th, hash);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(TextureHash, TrueColourTextureHasNoPaletteAndNoMipKey) {
  RgbaImage image{.pixels = Bytes(16 * 16 * 4, 0x42), .width = 16, .height = 16};
  auto bytes = encode_gim_truecolour(image);
  ASSERT_TRUE(bytes);
  auto gim = parse_gim(*bytes);
  ASSERT_TRUE(gim);
  auto hash = pcsx2_texture_hash(*gim, gim->first_tex0);
  ASSERT_TRUE(hash) << hash.error().full();
  EXPECT_EQ(hash->base.clut_hash, 0u);
  // The format number is in the low six bits, followed by tw and th at bits 6 and 10. Here the
  // format is 0 and both sides are 16, so both logarithms are 4.
  EXPECT_EQ(hash->base.tex0_bits, 0u | 4u << 6 | 4u << 10);
  EXPECT_FALSE(hash->mipmapped);
  const auto memory = upload_to_gs_memory(gim->image);
  ASSERT_TRUE(memory);
  EXPECT_EQ(hash->base.tex_hash, hash_of_blocks(*memory, {0, 1, 2, 3}));
}

TEST(TextureHash, PaletteHashCoversTheStoredColours) {
  const Bytes indices(32 * 32, 3);
  const std::vector<std::vector<RgbaColour>> palettes = {{{1, 2, 3, 255}, {4, 5, 6, 0}}, {{9, 9, 9, 128}}};
  auto bytes = encode_gim_t8(32, 32, indices, palettes);
  ASSERT_TRUE(bytes);
  auto gim = parse_gim(*bytes);
  ASSERT_TRUE(gim);
  const auto variants = gim_variants(*gim);
  ASSERT_EQ(variants.size(), 2u);
  for (std::size_t j = 0; j < 2; ++j) {
    auto hash = pcsx2_texture_hash(*gim, variants[j]);
    ASSERT_TRUE(hash) << hash.error().full();
    // 256 entries of 4 bytes. The palettes have two colours and one, yet the hash covers the zeros
    // of the unused entries as well.
    Bytes stored(1024, 0);  // colours as the GS holds them: alpha on the 0-to-128 scale
    for (std::size_t i = 0; i < palettes[j].size(); ++i) {
      for (int c = 0; c < 3; ++c) stored[i * 4 + c] = palettes[j][i][c];
      stored[i * 4 + 3] = alpha_to_gs(palettes[j][i][3]);
    }
    EXPECT_EQ(hash->base.clut_hash, XXH3_64bits(stored.data(), stored.size())) << j;
    EXPECT_EQ(hash->base.tex0_bits, kPsmt8 | 5u << 6 | 5u << 10);
    const auto memory = upload_to_gs_memory(gim->image);
    // Both variants share the same indices, so this hash is the same for each j and only the
    // palette hash tells them apart.
    EXPECT_EQ(hash->base.tex_hash, hash_of_blocks(*memory, {0, 1, 2, 3}));  // 32 x 32 T8: 2 x 2 blocks
  }
}

TEST(TextureHash, MipmappedKeyCoversEveryLevelInOrder) {
  // PSMCT32 64 x 32 at block 0 with MXL 2: level 1 (32 x 16) at block 32, level 2 (16 x 8) at 40.
  Bytes data(64 * 64 * 4);
  // A source row is 64 * 4 = 256 bytes and i * 5 repeats every 256, so without the i / 300 term
  // all rows would be equal and blocks above one another could be swapped unnoticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 5 + i / 300);
  testkit::GimFileWriter w(data);
  w.ad_block({{0x50, testkit::gs_bitbltbuf(0, 1, 0)}, {0x51, 0}, {0x52, testkit::gs_trxreg(64, 64)}, {0x53, 0}});
  w.image(static_cast<std::uint16_t>(data.size() / 16));
  // Each level takes 20 bits, a 14-bit block address and then a 6-bit buffer width: 32 and 1 for
  // level 1, 40 and 1 for level 2. The two levels sit in the second page, behind the 32 blocks of
  // level 0, and do not overlap.
  const std::uint64_t miptbp1 = 32 | std::uint64_t{1} << 14 | std::uint64_t{40} << 20 | std::uint64_t{1} << 34;
  w.ad_block({{0x06, testkit::gs_tex0({.tw = 6, .th = 5})}, {0x14, 2 << 2}, {0x34, miptbp1}});
  auto gim = parse_gim(w.finish());
  ASSERT_TRUE(gim) << gim.error().full();
  auto hash = pcsx2_texture_hash(*gim, gim->first_tex0);
  ASSERT_TRUE(hash) << hash.error().full();
  const auto memory = upload_to_gs_memory(gim->image);
  ASSERT_TRUE(memory);
  const std::initializer_list<std::uint32_t> level0 = {0, 1, 4, 5, 16, 17, 20, 21, 2, 3, 6, 7, 18, 19, 22, 23,
                                                        8, 9, 12, 13, 24, 25, 28, 29, 10, 11, 14, 15, 26, 27, 30, 31};
  EXPECT_EQ(hash->base.tex_hash, hash_of_blocks(*memory, level0));
  ASSERT_TRUE(hash->mipmapped);
  // The mipmapped hash is a single run over the blocks of all levels, not a combination of hashes
  // per level. The calls to add must therefore go from the largest level to the smallest. Sides
  // halve each time: 8 x 4 blocks, then 4 x 2, then 2 x 1.
  Bytes all;
  auto add = [&](std::initializer_list<std::uint32_t> blocks) {
    for (auto b : blocks)
      for (std::uint32_t i = 0; i < 256; ++i) all.push_back(memory->read(b * 256 + i));
  };
  add(level0);
  add({32, 33, 36, 37, 34, 35, 38, 39});
  add({40, 41});
  EXPECT_EQ(hash->mipmapped->tex_hash, XXH3_64bits(all.data(), all.size()));
  EXPECT_EQ(hash->mipmapped->tex0_bits, hash->base.tex0_bits);
}

}  // namespace
}  // namespace brenvik::assets
