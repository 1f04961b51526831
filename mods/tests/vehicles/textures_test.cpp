#include "brenvik/mods/vehicles/textures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/assets/gim/decode.hpp"
#include "brenvik/assets/gim/gim.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/mods/vehicles/build_vehicle.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "vehicles/png_decode.hpp"

namespace brenvik::mods {
namespace {

using ::testing::ElementsAre;

RgbaImage solid(std::uint32_t width, std::uint32_t height, RgbaColour colour) {
  RgbaImage image{.pixels = {}, .width = width, .height = height};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
  return image;
}

// An image whose pixel i has colour (i % 256, i / 256, 7, 255).
RgbaImage distinct_colours(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{.pixels = {}, .width = width, .height = height};
  for (std::uint32_t i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), {std::uint8_t(i % 256), std::uint8_t(i / 256), 7, 255});
  return image;
}

TEST(VehicleTextures, FittedSizes) {
  struct Case {
    std::uint32_t w, h, fw, fh;
  };
  for (const Case& c : {Case{256, 256, 256, 256}, {300, 200, 256, 256}, {512, 512, 256, 256}, {1000, 10, 256, 8},
                        {3, 3, 8, 8}, {24, 40, 32, 32}, {48, 48, 64, 64}, {1024, 16, 256, 8}, {2048, 4, 256, 8},
                        {128, 64, 128, 64}, {0, 1, 8, 8}, {UINT32_MAX, UINT32_MAX, 256, 256}, {UINT32_MAX, 1, 256, 8}})
    EXPECT_EQ(fitted_texture_size(c.w, c.h), (std::array<std::uint32_t, 2>{c.fw, c.fh})) << c.w << "x" << c.h;
}

TEST(VehicleTextures, NearestPowerOfTwoIn64Bits) {
  EXPECT_EQ(nearest_power_of_two(0), 1u);
  EXPECT_EQ(nearest_power_of_two(1), 1u);
  EXPECT_EQ(nearest_power_of_two(3), 4u);   // a tie goes up
  EXPECT_EQ(nearest_power_of_two(40), 32u);
  EXPECT_EQ(nearest_power_of_two(0x80000001u), 0x80000000u);
  EXPECT_EQ(nearest_power_of_two(UINT32_MAX), std::uint64_t{1} << 32);  // beyond 32 bits
}

TEST(VehicleTextures, ResizeKeepsFlatColourAndAveragesHalves) {
  auto flat = resize_texture(solid(300, 200, {10, 200, 30, 255}), 256, 256);
  ASSERT_TRUE(flat) << flat.error().full();
  EXPECT_EQ(*flat, solid(256, 256, {10, 200, 30, 255}));

  // Two columns, black and white, shrunk to one: the mean of both.
  RgbaImage pair{.pixels = {0, 0, 0, 255, 255, 255, 255, 255}, .width = 2, .height = 1};
  auto one = resize_texture(pair, 1, 1);
  ASSERT_TRUE(one);
  EXPECT_THAT(one->pixels, ElementsAre(128, 128, 128, 255));

  RgbaImage short_buffer = solid(4, 4, {1, 2, 3, 4});
  short_buffer.pixels.pop_back();
  EXPECT_EQ(resize_texture(short_buffer, 8, 8).error().message(), "pixel buffer");
  auto same = fit_texture_size(solid(16, 32, {5, 6, 7, 8}));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, solid(16, 32, {5, 6, 7, 8}));
}

TEST(VehicleTextures, PaletteOfFewColoursIsTheSortedColours) {
  RgbaImage image = distinct_colours(16, 16);  // exactly 256 colours
  std::vector<RgbaColour> palette = build_palette(colour_histogram(image));
  ASSERT_EQ(palette.size(), 256u);
  EXPECT_TRUE(std::is_sorted(palette.begin(), palette.end()));
  EXPECT_EQ(palette.front(), (RgbaColour{0, 0, 7, 255}));
  EXPECT_EQ(palette.back(), (RgbaColour{255, 0, 7, 255}));

  std::vector<ColourCount> few = {{{9, 0, 0, 0}, 1}, {{1, 2, 3, 4}, 5}, {{1, 2, 3, 3}, 2}};
  EXPECT_THAT(build_palette(few), ElementsAre(RgbaColour{1, 2, 3, 3}, RgbaColour{1, 2, 3, 4}, RgbaColour{9, 0, 0, 0}));
}

TEST(VehicleTextures, MedianCutGivesExactly256Colours) {
  const RgbaImage image = distinct_colours(257, 1);
  const std::vector<RgbaColour> palette = build_palette(colour_histogram(image));
  EXPECT_EQ(palette.size(), 256u);
  // Every colour of the image lies near its palette colour.
  PaletteMap map(palette);
  for (std::uint32_t i = 0; i < 257; ++i) {
    const RgbaColour c{std::uint8_t(i % 256), std::uint8_t(i / 256), 7, 255};
    const RgbaColour& p = palette[map.index_of(c)];
    EXPECT_LE(std::abs(int{p[0]} - int{c[0]}) + std::abs(int{p[1]} - int{c[1]}), 2) << i;
  }
  // A box of one colour is never cut: 300 pixels of two colours give two entries.
  RgbaImage two = solid(20, 15, {1, 1, 1, 1});
  std::fill(two.pixels.begin(), two.pixels.begin() + 40, 200);
  EXPECT_EQ(build_palette(colour_histogram(two)).size(), 2u);
}

TEST(VehicleTextures, MedianCutSplitsAtTheWeightedMedian) {
  // 257 colours on the red axis; one of them carries almost all pixels: the first cut keeps it
  // in the lower box, whose mean is then pulled to it.
  std::vector<ColourCount> colours;
  for (int r = 0; r < 257; ++r) colours.push_back({{std::uint8_t(r < 256 ? r : 255), 0, std::uint8_t(r == 256), 255}, 1});
  colours[0].count = 100000;
  const std::vector<RgbaColour> palette = build_palette(colours);
  ASSERT_EQ(palette.size(), 256u);
  // The heavy colour is cut off alone first and that box keeps its place at the front; each later
  // cut moves the last box into the place of the one it cuts, so the boxes end in this order, and
  // the one pair never cut is 31 and 32 (their mean rounds down to 31).
  EXPECT_THAT(std::vector<RgbaColour>(palette.begin(), palette.begin() + 4),
              ElementsAre(RgbaColour{0, 0, 0, 255}, RgbaColour{31, 0, 0, 255}, RgbaColour{224, 0, 0, 255},
                          RgbaColour{64, 0, 0, 255}));
  EXPECT_THAT(std::vector<RgbaColour>(palette.end() - 4, palette.end()),
              ElementsAre(RgbaColour{63, 0, 0, 255}, RgbaColour{223, 0, 0, 255}, RgbaColour{95, 0, 0, 255},
                          RgbaColour{96, 0, 0, 255}));
  EXPECT_EQ(std::count(palette.begin(), palette.end(), RgbaColour{31, 0, 0, 255}), 1);
  EXPECT_EQ(std::find(palette.begin(), palette.end(), RgbaColour{32, 0, 0, 255}), palette.end());
}

TEST(VehicleTextures, NearestPaletteColourLowestIndexOnTie) {
  const std::vector<RgbaColour> palette = {{10, 0, 0, 255}, {30, 0, 0, 255}, {20, 0, 0, 255}};
  PaletteMap map(palette);
  EXPECT_EQ(map.index_of({20, 0, 0, 255}), 2);  // in the palette: its own position
  EXPECT_EQ(map.index_of({30, 0, 0, 255}), 1);
  EXPECT_EQ(map.index_of({25, 0, 0, 255}), 1);  // 30 and 20 equally near: the lower index
  EXPECT_EQ(map.index_of({0, 0, 0, 0}), 0);
  const std::vector<RgbaColour> single = {{50, 50, 50, 50}};
  PaletteMap one(single);
  EXPECT_EQ(one.index_of({255, 0, 0, 0}), 0);
}

TEST(VehicleTextures, Tinting) {
  EXPECT_EQ(tint_colour({255, 100, 3, 77}, {1, 1, 1}), (RgbaColour{255, 100, 3, 77}));
  EXPECT_EQ(tint_colour({255, 100, 3, 77}, {0.5f, 0.5f, 0.5f}), (RgbaColour{128, 50, 2, 77}));
  EXPECT_EQ(tint_colour({200, 200, 200, 255}, {0, 0.25f, 1}), (RgbaColour{0, 50, 200, 255}));
}

TEST(VehicleTextures, PaintTextureOfEightPixelsForThreePaints) {
  testkit::TempDir dir;
  ReplacementSink sink(dir.path());
  const RgbaImage source = distinct_colours(8, 8);
  const std::vector<Paint> paints = {{1, 0, 0}, {0, 1, 0}, {0.5f, 0.5f, 0.5f}};
  auto bytes = build_paint_texture(source, paints, sink);
  ASSERT_TRUE(bytes) << bytes.error().full();
  auto gim = assets::parse_gim(*bytes);
  ASSERT_TRUE(gim) << gim.error().full();
  const auto variants = assets::gim_variants(*gim);
  ASSERT_EQ(variants.size(), 9u);
  auto level = assets::gim_variant_to_rgba(*gim, variants[3]);  // the second paint
  ASSERT_TRUE(level) << level.error().full();
  EXPECT_EQ(level->front().width, 16u);
  EXPECT_EQ(level->front().height, 16u);
  for (std::size_t i = 0; i < level->front().pixels.size(); i += 4) EXPECT_EQ(level->front().pixels[i], 0) << i;
  EXPECT_TRUE(sink.claimed().empty());  // 16 x 16 holds more pixels than the source: no replacement
}

TEST(VehicleTextures, ShrunkPaintTextureWritesOneImagePerPaint) {
  testkit::TempDir dir;
  ReplacementSink sink(dir.path());
  const RgbaImage source = distinct_colours(1024, 512);
  const std::vector<Paint> paints = {{1, 0, 0}, {0, 0, 1}};
  auto bytes = build_paint_texture(source, paints, sink);
  ASSERT_TRUE(bytes) << bytes.error().full();
  ASSERT_EQ(sink.claimed().size(), 2u);
  std::vector<std::string> stored;  // fingerprints of the stored images
  for (const std::string& stem : sink.claimed()) {
    EXPECT_EQ(std::count(stem.begin(), stem.end(), '-'), 2) << stem;  // with a palette hash
    auto png = core::read_file(dir / (stem + ".png"));
    ASSERT_TRUE(png) << stem;
    auto image = vehicles_detail::decode_png_rgba(*png);
    ASSERT_TRUE(image) << image.error().full();
    stored.push_back(image_fingerprint(*image));
    auto recorded = core::read_file(dir / (stem + ".source"));
    ASSERT_TRUE(recorded) << stem;
    EXPECT_EQ(std::string(recorded->begin(), recorded->end()), stored.back());
  }
  // Each is the source at its full size, tinted by one of the paints.
  EXPECT_THAT(stored, testing::UnorderedElementsAre(image_fingerprint(tint_image(source, paints[0])),
                                                   image_fingerprint(tint_image(source, paints[1]))));
}

TEST(VehicleTextures, PaintOfSamples) {
  std::vector<std::array<std::uint8_t, 3>> ten;
  for (std::uint8_t i = 0; i < 10; ++i) ten.push_back({std::uint8_t(i * 10), 0, 0});
  const Paint mean = paint_of_samples(ten);  // positions 5 to 8: 50, 60, 70, 80
  EXPECT_FLOAT_EQ(mean[0], static_cast<float>(65.0 / 255.0));
  EXPECT_EQ(paint_of_samples({{51, 102, 255}}), (Paint{0.2f, 0.4f, 1.0f}));
  // Of two, the brighter by 2 red + 5 green + blue: green weighs more than red.
  EXPECT_EQ(paint_of_samples({{0, 51, 0}, {102, 0, 0}}), (Paint{0, 0.2f, 0}));
  EXPECT_EQ(paint_of_samples({}), (Paint{0, 0, 0}));
}

TEST(VehicleTextures, PaintCodes) {
  struct Case {
    std::vector<Paint> paints;
    std::string code;
  };
  const std::vector<Case> cases = {
      {{{1, 0, 0}}, "r"},       {{{0.1f, 0.1f, 0.1f}}, "_"}, {{{1, 0.6f, 0}}, "rg"},
      {{{1, 0.59f, 0.3f}}, "r"}, {{{1, 1, 1}, {0, 0, 1}}, "rgb.b"},
  };
  for (const Case& c : cases) EXPECT_EQ(paint_code(c.paints), c.code);
}

}  // namespace
}  // namespace brenvik::mods
