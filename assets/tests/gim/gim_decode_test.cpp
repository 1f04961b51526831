/*
 * Verifies the path from a GIM file to RGBA images: upload into GS memory, palette lookup and
 * decoding of each mip level. Most tests wrap raw pixels with single_upload_gim, parse the result
 * and pass its first_tex0 to gim_variant_to_rgba. The palette test skips the file and writes GS
 * memory directly, so that read_clut and decode_gs_level can be checked separately. Expected
 * pixels are worked out from the uploaded bytes, which relies on the same block addressing for
 * writing and reading.
 */
#include "brenvik/assets/gim/decode.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/models/gim_file.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using testkit::GimFileWriter;
using testkit::gs_bitbltbuf;
using testkit::gs_tex0;
using testkit::gs_trxpos;
using testkit::gs_trxreg;
using testkit::Tex0Fields;

// A GIM whose one upload is `data` as a rrw x rrh rectangle of `dpsm` at block 0, drawn by `tex0`.
Bytes single_upload_gim(const Bytes& data, std::uint32_t dpsm, std::uint32_t dbw, std::uint32_t rrw,
                        std::uint32_t rrh, std::uint64_t tex0, std::uint64_t tex1 = 0, std::uint64_t miptbp1 = 0) {
  // The order matters: the registers describing the transfer come before the image data, and the
  // texture registers follow once the data is in place.
  GimFileWriter w(data);
  w.ad_block({{0x50, gs_bitbltbuf(0, dbw, dpsm)}, {0x51, gs_trxpos(0, 0)}, {0x52, gs_trxreg(rrw, rrh)}, {0x53, 0}});
  // The image size is given in units of 16 bytes, so data must be a multiple of 16: an 8 x 8
  // PSMCT32 upload is 256 bytes, or 16 units.
  w.image(static_cast<std::uint16_t>(data.size() / 16));
  w.ad_block({{0x06, tex0}, {0x14, tex1}, {0x34, miptbp1}});
  return w.finish();
}

// Unwraps the parse result for tests whose file has to parse; errors they look for come from the
// decoding step.
Gim parse(const Bytes& file) {
  auto gim = parse_gim(file);
  EXPECT_TRUE(gim) << gim.error().full();
  return *gim;
}

TEST(GimDecode, Psmct32AlphaScale) {
  Bytes data(8 * 8 * 4, 0);
  // Alpha 0x80 stands for fully opaque and is scaled by 255/128, rounded down and capped at 255:
  // 0x40 gives 127, 0x7F gives 253, and 0xFF would give 508 and becomes 255.
  const std::uint8_t alphas[] = {0x80, 0x40, 0x7F, 0x00, 0xFF};
  for (int i = 0; i < 5; ++i) {
    data[i * 4] = static_cast<std::uint8_t>(10 + i);
    data[i * 4 + 1] = 20;
    data[i * 4 + 2] = 30;
    data[i * 4 + 3] = alphas[i];
  }
  // Sides are stored as powers of two, so .tw = 3 and .th = 3 mean 8 x 8.
  const Gim gim = parse(single_upload_gim(data, kPsmct32, 1, 8, 8, gs_tex0({.tw = 3, .th = 3})));
  auto images = gim_variant_to_rgba(gim, gim.first_tex0);
  ASSERT_TRUE(images) << images.error().full();
  ASSERT_EQ(images->size(), 1u);  // MXL 0
  const auto& px = (*images)[0].pixels;
  const std::uint8_t expected[] = {255, 127, 253, 0, 255};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(px[i * 4], 10 + i);
    EXPECT_EQ(px[i * 4 + 2], 30);
    EXPECT_EQ(px[i * 4 + 3], expected[i]) << i;
  }
}

TEST(GimDecode, Psmct24AndPsmct16Pixels) {
  Bytes ct24(8 * 8 * 3, 0);
  ct24[0] = 1, ct24[1] = 2, ct24[2] = 3;
  const Gim g24 = parse(single_upload_gim(ct24, kPsmct24, 1, 8, 8, gs_tex0({.psm = kPsmct24, .tw = 3, .th = 3})));
  auto i24 = gim_variant_to_rgba(g24, g24.first_tex0);
  ASSERT_TRUE(i24) << i24.error().full();
  // PSMCT24 has no alpha, so even the untouched second pixel, all zero, comes out opaque.
  EXPECT_EQ(Bytes((*i24)[0].pixels.begin(), (*i24)[0].pixels.begin() + 8), (Bytes{1, 2, 3, 255, 0, 0, 0, 255}));

  Bytes ct16(16 * 8 * 2, 0);
  ct16[0] = 0x1F, ct16[1] = 0x80;  // red, alpha bit
  ct16[2] = 0xE0, ct16[3] = 0x03;  // green, no alpha bit
  // The bytes form the little-endian word 0x4400, whose bits 10 to 14 hold 17. Widening to 8 bits
  // repeats the top bits at the bottom: (17 << 3) | (17 >> 2) = 140 = 0x8C. The alpha bit becomes
  // 0 or 255.
  ct16[4] = 0x00, ct16[5] = 0x44;  // blue 17: 10001 becomes 10001100
  const Gim g16 = parse(single_upload_gim(ct16, kPsmct16, 1, 16, 8, gs_tex0({.psm = kPsmct16, .tw = 4, .th = 3})));
  auto i16 = gim_variant_to_rgba(g16, g16.first_tex0);
  ASSERT_TRUE(i16) << i16.error().full();
  EXPECT_EQ(Bytes((*i16)[0].pixels.begin(), (*i16)[0].pixels.begin() + 12),
            (Bytes{255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0x8C, 0}));
}

TEST(GimDecode, MipLevelsReadTheirOwnBuffers) {
  // A 64 x 64 PSMCT32 upload spans pages 0 and 1. Level 0 (64 x 32) is page 0, level 1 (32 x 16)
  // starts at block 32 (page 1, rows 32 to 47), level 2 (16 x 8) at block 40, which page 1 puts
  // at rows 48 to 55.
  Bytes data(64 * 64 * 4);
  // i * 7 alone would repeat every 256 bytes, which is exactly one row of 64 pixels. Adding i /
  // 256, the row number, makes rows differ, so a level read from the wrong row is noticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  for (std::size_t i = 3; i < data.size(); i += 4) data[i] = 0x80;
  // Packs block 32 and width 1 for level 1, then block 40 and width 1 for level 2; a width unit is
  // 64 pixels. The 2 << 2 passed as tex1 sets the highest level to 2, giving three images.
  const std::uint64_t miptbp1 = 32 | std::uint64_t{1} << 14 | std::uint64_t{40} << 20 | std::uint64_t{1} << 34;
  const Gim gim = parse(single_upload_gim(data, kPsmct32, 1, 64, 64, gs_tex0({.tw = 6, .th = 5}), 2 << 2, miptbp1));
  auto images = gim_variant_to_rgba(gim, gim.first_tex0);
  ASSERT_TRUE(images) << images.error().full();
  ASSERT_EQ(images->size(), 3u);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{64, 32}, {32, 16}, {16, 8}};
  const std::uint32_t first_row[] = {0, 32, 48};
  // Pixel (x, y) of a level must equal pixel (x, first_row + y) of the upload, so level 2 starts
  // at byte 48 * 64 * 4 = 12288. Alpha is left out of the comparison because decoding rescales it.
  for (int level = 0; level < 3; ++level) {
    const auto& image = (*images)[level];
    EXPECT_EQ(image.width, sizes[level].first);
    EXPECT_EQ(image.height, sizes[level].second);
    for (std::uint32_t y = 0; y < image.height; ++y)
      for (std::uint32_t x = 0; x < image.width; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(image.pixels[(y * image.width + x) * 4 + c], data[((first_row[level] + y) * 64 + x) * 4 + c])
              << "level " << level << " at " << x << "," << y;
  }
}

// Each level halves both sides, but neither drops below 1: the height runs 2, 1, 1, 1 while the
// width goes on from 8 to 1.
TEST(GimDecode, LevelsNeverFallBelowOnePixel) {
  Bytes data(8 * 8 * 4, 0x80);
  const Gim gim = parse(single_upload_gim(data, kPsmct32, 1, 8, 8, gs_tex0({.tw = 3, .th = 1}), 3 << 2));
  auto images = gim_variant_to_rgba(gim, gim.first_tex0);
  ASSERT_TRUE(images) << images.error().full();
  ASSERT_EQ(images->size(), 4u);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{8, 2}, {4, 1}, {2, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ((*images)[i].width, sizes[i].first);
    EXPECT_EQ((*images)[i].height, sizes[i].second);
  }
}

TEST(GimDecode, AddressesOutsideTheUploadDecodeBlackAndTransparent) {
  // The upload is filled with 0xFF, so a decoder that wrapped round or clamped into it would
  // return something other than zero.
  Bytes data(8 * 8 * 4, 0xFF);
  const Gim gim = parse(single_upload_gim(data, kPsmct32, 1, 8, 8, gs_tex0({.tbp0 = 4000, .tw = 3, .th = 3})));
  auto images = gim_variant_to_rgba(gim, gim.first_tex0);
  ASSERT_TRUE(images) << images.error().full();
  EXPECT_EQ((*images)[0].pixels, Bytes(8 * 8 * 4, 0));
}

TEST(GimDecode, PalettesOfIndexedFormats) {
  // A PSMT4 texture of 32 x 16 (one block) and its 16-colour palette (8 x 2 PSMCT32 at block 20).
  GsMemory memory;
  Bytes indices(32 * 16 / 2);
  // Two pixels share a byte with the low half first, so the indices run 0, 15, 1, 14 and so on. A
  // decoder that swapped the halves would begin with 15.
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i % 16) | ((15 - i % 16) << 4));
  gs_write_rect(memory, kPsmt4, 0, 2, 0, 0, 32, 16, indices);
  Bytes colours(16 * 4);
  for (int j = 0; j < 16; ++j) {
    colours[j * 4] = static_cast<std::uint8_t>(j * 16);
    colours[j * 4 + 3] = j == 0 ? 0 : 0x80;
  }
  gs_write_rect(memory, kPsmct32, 20, 1, 0, 0, 8, 2, colours);
  auto variant = make_gim_variant(gs_tex0({.tbw = 2, .psm = kPsmt4, .tw = 5, .th = 4, .cbp = 20}), 0, 0, 0, 0);
  auto palette = read_clut(memory, variant);
  ASSERT_TRUE(palette) << palette.error().full();
  ASSERT_EQ(palette->size(), 16u);
  // Palette entries keep red in the low byte and alpha in the high byte, unscaled: colour 5 has
  // red 5 * 16 = 0x50 and alpha 0x80. Scaling to 255 happens when a level is decoded.
  EXPECT_EQ((*palette)[5], 0x80000050u);
  auto image = decode_gs_level(memory, variant, *palette, 0);
  ASSERT_TRUE(image) << image.error().full();
  EXPECT_EQ(image->pixels[0], 0);    // index 0
  EXPECT_EQ(image->pixels[4], 240);  // index 15
  EXPECT_EQ(image->pixels[8], 16);   // index 1

  // A 256-colour palette: 16 x 16 PSMCT32 at block 40 whose red byte is the pixel's position
  // y * 16 + x. Colour j sits at the position of j with bits 3 and 4 exchanged.
  Bytes grid(256 * 4);
  for (std::uint32_t pos = 0; pos < 256; ++pos) {
    grid[pos * 4] = static_cast<std::uint8_t>(pos);
    grid[pos * 4 + 1] = 1;
    grid[pos * 4 + 2] = 2;
    grid[pos * 4 + 3] = 0x40;
  }
  gs_write_rect(memory, kPsmct32, 40, 1, 0, 0, 16, 16, grid);
  auto t8 = read_clut(memory, make_gim_variant(gs_tex0({.tbw = 2, .psm = kPsmt8, .tw = 4, .th = 4, .cbp = 40}), 0, 0, 0, 0));
  ASSERT_TRUE(t8) << t8.error().full();
  ASSERT_EQ(t8->size(), 256u);
  // The pairs cover bits 3 and 4 in each combination: 8 moves to 0x10 and 0x10 to 0x08, while 0x18
  // stays put. 0x2A has bit 3 set and bit 4 clear, so it becomes 0x32.
  const std::pair<std::uint32_t, std::uint32_t> positions[] = {
      {0, 0x00}, {7, 0x07}, {8, 0x10}, {15, 0x17}, {16, 0x08}, {0x18, 0x18}, {0x2A, 0x32}, {0xE9, 0xF1}, {255, 255}};
  for (const auto& [j, pos] : positions) EXPECT_EQ((*t8)[j], 0x40020100u | pos) << "colour " << j;

  struct Case {
    const char* name;
    Tex0Fields fields;
    // Selects the function under test: true calls decode_gs_level with no palette, false calls
    // read_clut.
    bool with_palette;
    const char* message;
  };
  const Case cases[] = {
      {"CLUT format", {.psm = kPsmt8, .cpsm = 2}, false, "CLUT format 0x2 not supported yet"},
      {"CSM2", {.psm = kPsmt8, .csm = 1}, false, "CSM2 CLUTs not supported yet"},
      {"T8 without CLUT", {.psm = kPsmt8}, true, "T8 without CLUT"},
      {"T4 without CLUT", {.psm = kPsmt4}, true, "T4 without CLUT"},
      {"other PSM", {.psm = 0x1B}, true, "unsupported PSM"},
      {"side of 2^11", {.tw = 11, .th = 3}, true, "texture sides 2048x8 above 1024"},
  };
  for (const auto& c : cases) {
    const auto v = make_gim_variant(gs_tex0(c.fields), 0, 0, 0, 0);
    if (c.with_palette) {
      auto r = decode_gs_level(memory, v, std::nullopt, 0);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.message) << c.name;
    } else {
      auto r = read_clut(memory, v);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
  }
}

// All three files parse, and the refusal comes on conversion: a side of 2^15 = 32768, a highest
// mip level of 7, and an upload in a pixel format the decoder does not know.
TEST(GimDecode, RefusesOversizedTexturesAndUnknownUploads) {
  Bytes data(8 * 8 * 4, 0);
  const Gim huge = parse(single_upload_gim(data, kPsmct32, 1, 8, 8, gs_tex0({.tw = 15, .th = 15})));
  auto r = gim_variant_to_rgba(huge, huge.first_tex0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "texture sides 32768x32768 above 1024");
  const Gim deep = parse(single_upload_gim(data, kPsmct32, 1, 8, 8, gs_tex0({.tw = 3, .th = 3}), 7 << 2));
  r = gim_variant_to_rgba(deep, deep.first_tex0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "mip level 7 above 6");
  const Gim odd = parse(single_upload_gim(data, 0x0A, 1, 8, 8, gs_tex0({.tw = 3, .th = 3})));
  r = gim_variant_to_rgba(odd, odd.first_tex0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "upload PSM 0xa");
}

}  // namespace
}  // namespace brenvik::assets
