#include "brenvik/assets/bnt/paint_mask.hpp"

#include <gtest/gtest.h>

#include "brenvik/assets/gim/encode.hpp"
#include "brenvik/testkit/models/gim_file.hpp"

namespace brenvik::assets {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Palettes = std::vector<std::vector<RgbaColour>>;

// A 16 x 16 T8 texture: pixel i has index i % 4.
Gim texture(const Palettes& palettes) {
  Bytes indices(256);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i % 4);
  auto bytes = encode_gim_t8(16, 16, indices, palettes);
  EXPECT_TRUE(bytes) << bytes.error().full();
  auto gim = parse_gim(*bytes);
  EXPECT_TRUE(gim) << gim.error().full();
  return *gim;
}

constexpr RgbaColour kGrey{90, 90, 90, 255}, kRed{200, 0, 0, 255}, kBlue{0, 0, 200, 255};
constexpr RgbaColour kClear{0, 0, 0, 0}, kGlass{50, 50, 50, 128};

std::vector<std::uint8_t> classes_of_first_four(const PaintMask& mask) {
  return {mask.classes.begin(), mask.classes.begin() + 4};
}

TEST(PaintMask, SingleVariant) {
  auto mask = gim_paint_mask(texture({{kGrey, kClear, kGlass, kRed}}));
  ASSERT_TRUE(mask) << mask.error().full();
  EXPECT_EQ(mask->paint_count, 1u);
  EXPECT_EQ(mask->width, 16u);
  EXPECT_EQ(mask->height, 16u);
  ASSERT_EQ(mask->classes.size(), 256u);
  EXPECT_EQ(classes_of_first_four(*mask), (std::vector<std::uint8_t>{0, 3, 2, 0}));
}

TEST(PaintMask, GroupsOfThreeMarkPaintPixels) {
  // Six variants, two paints: index 0 changes in variant 3 (the second paint's first image),
  // index 3 only in variant 1 (inside the first group, which does not count).
  Palettes palettes(6, {kGrey, kClear, kGlass, kGrey});
  palettes[3][0] = kRed;
  palettes[1][3] = kBlue;
  auto mask = gim_paint_mask(texture(palettes));
  ASSERT_TRUE(mask) << mask.error().full();
  EXPECT_EQ(mask->paint_count, 2u);
  EXPECT_EQ(classes_of_first_four(*mask), (std::vector<std::uint8_t>{1, 3, 2, 0}));
}

TEST(PaintMask, MostlyTranslucentTexturesAreNotGrouped) {
  Palettes palettes(6, {kGrey, kGlass, kGlass, kGlass});
  palettes[3][0] = kRed;
  auto mask = gim_paint_mask(texture(palettes));
  ASSERT_TRUE(mask) << mask.error().full();
  EXPECT_EQ(mask->paint_count, 1u);
  // Six variants never "vary": the changed pixel stays class 0.
  EXPECT_EQ(classes_of_first_four(*mask), (std::vector<std::uint8_t>{0, 2, 2, 2}));
}

TEST(PaintMask, VaryingVariantsMarkEveryChangedPixel) {
  {
    Palettes palettes(3, {kGrey, kGrey, kClear, kGrey});
    palettes[2][1] = kRed;
    auto mask = gim_paint_mask(texture(palettes));
    ASSERT_TRUE(mask) << mask.error().full();
    EXPECT_EQ(mask->paint_count, 1u);
    EXPECT_EQ(classes_of_first_four(*mask), (std::vector<std::uint8_t>{0, 4, 3, 0}));
  }
  {
    Palettes palettes(2, {kGrey, kGrey, kGrey, kGrey});
    palettes[1][3] = kBlue;
    auto mask = gim_paint_mask(texture(palettes));
    ASSERT_TRUE(mask) << mask.error().full();
    EXPECT_EQ(classes_of_first_four(*mask), (std::vector<std::uint8_t>{0, 0, 0, 4}));
  }
  {
    // Three variants that differ only at a transparent pixel do not vary.
    Palettes palettes(3, {kGrey, kGrey, kClear, kGrey});
    palettes[1][2] = kBlue;
    auto mask = gim_paint_mask(texture(palettes));
    ASSERT_TRUE(mask) << mask.error().full();
    EXPECT_EQ(classes_of_first_four(*mask), (std::vector<std::uint8_t>{0, 0, 3, 0}));
  }
}

// A 64-byte upload and `sets` T8 TEX0 sets of a 1024 x 1024 texture, each with its own palette
// address: a few KB that would have every variant decode a million pixels.
Bytes many_variants(std::uint32_t sets, std::uint32_t side_log2) {
  const Bytes block(64, 7);
  testkit::GimFileWriter w(block);
  w.ad_block({{0x50, testkit::gs_bitbltbuf(0, 1, 0)}, {0x51, testkit::gs_trxpos(0, 0)},
              {0x52, testkit::gs_trxreg(4, 4)}, {0x53, 0}});
  w.image(4);
  for (std::uint32_t i = 0; i < sets; ++i)
    w.ad_block({{0x06, testkit::gs_tex0({.tbp0 = 0, .tbw = 16, .psm = 0x13, .tw = side_log2, .th = side_log2,
                                         .cbp = 64 + 4 * i})}});
  return w.finish();
}

TEST(PaintMask, DecodingIsBoundedByTheUploadedBytes) {
  const Bytes file = many_variants(300, 10);
  ASSERT_LT(file.size(), 10000u);
  auto gim = parse_gim(file);
  ASSERT_TRUE(gim) << gim.error().full();
  ASSERT_EQ(gim_variants(*gim).size(), 300u);
  auto mask = gim_paint_mask(*gim);
  ASSERT_FALSE(mask);
  EXPECT_EQ(mask.error().full(), "300 palette variants of 1024x1024 pixels: more to decode than the 64-byte upload holds");

  // The same sets over a 16 x 16 texture are within the bound (256 per uploaded byte).
  auto small = parse_gim(many_variants(64, 4));
  ASSERT_TRUE(small) << small.error().full();
  auto fits = gim_paint_mask(*small);
  ASSERT_TRUE(fits) << fits.error().full();
  EXPECT_EQ(fits->classes.size(), 256u);
  // One variant more passes the bound: it is pinned from above as well.
  auto over = parse_gim(many_variants(65, 4));
  ASSERT_TRUE(over) << over.error().full();
  auto refused = gim_paint_mask(*over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "65 palette variants of 16x16 pixels: more to decode than the 64-byte upload holds");
}

}  // namespace
}  // namespace brenvik::assets
