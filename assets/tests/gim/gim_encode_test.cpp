/*
 * Checks the two GIM encoders from both ends: the layout tests read registers and footer fields at
 * fixed byte offsets, while the round-trip tests feed the encoded bytes through parse_gim and
 * gim_variant_to_rgba and compare pixels. The offsets catch a layout that the repository's own
 * reader would accept but that differs from the expected one. The refusal tests pin the exact
 * error text. The generators gradient and palette supply the input, and their alpha values matter,
 * because alpha is stored on a 0-to-128 scale and does not survive exactly.
 */
#include "brenvik/assets/gim/encode.hpp"

#include <gtest/gtest.h>

#include "brenvik/assets/gim/decode.hpp"
#include "brenvik/assets/gim/gim.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Red and green hold the low and high byte of the pixel number, so up to 65536 pixels each have a
// distinct colour and a misplaced pixel shows up in a comparison. Alpha is 255 throughout, a value
// that survives the round trip unchanged.
RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
  RgbaImage image{.pixels = Bytes(std::size_t{w} * h * 4), .width = w, .height = h};
  for (std::uint32_t i = 0; i < w * h; ++i) {
    image.pixels[i * 4] = static_cast<std::uint8_t>(i);
    image.pixels[i * 4 + 1] = static_cast<std::uint8_t>(i >> 8);
    image.pixels[i * 4 + 2] = static_cast<std::uint8_t>(i * 13);
    image.pixels[i * 4 + 3] = 255;
  }
  return image;
}

std::uint64_t u64_at(const Bytes& b, std::size_t at) { return core::load_le<std::uint64_t>(b.data() + at); }

TEST(GimTruecolour, EightByEightLayout) {
  auto gim = encode_gim_truecolour(gradient(8, 8));
  ASSERT_TRUE(gim) << gim.error().full();
  // The 416 bytes are 256 of pixels, 16 up to the first tag, 16 + 64 for a tag with four register
  // pairs, 16 for the IMAGE tag, 32 up to the footer and 16 of footer. The pixels sit at the
  // front, so nothing follows the IMAGE tag inline.
  ASSERT_EQ(gim->size(), 416u);
  const std::size_t l = 256;
  EXPECT_EQ(u64_at(*gim, l + 16), 4u);                                    // NLOOP 4
  EXPECT_EQ(u64_at(*gim, l + 24), 0x0Eu);                                 // A+D
  EXPECT_EQ(u64_at(*gim, l + 32), std::uint64_t{1} << 48);                // BITBLTBUF
  EXPECT_EQ(u64_at(*gim, l + 64), std::uint64_t{8} << 32 | 8);            // TRXREG
  // NLOOP counts quadwords: 8 x 8 pixels of 4 bytes are 256 bytes, or 16 quadwords. The 2 in bits
  // 58 and 59 selects image mode.
  EXPECT_EQ(u64_at(*gim, l + 96), 16u | std::uint64_t{2} << 58);          // IMAGE, NLOOP 16
  EXPECT_EQ(core::load_le<std::uint32_t>(gim->data() + 400), kGimMagic);
  EXPECT_EQ(core::load_le<std::uint32_t>(gim->data() + 404), 256u);
  auto parsed = parse_gim(*gim);
  ASSERT_TRUE(parsed) << parsed.error().full();
  EXPECT_EQ(parsed->first_tex0.tbw, 1u);
  EXPECT_EQ(parsed->first_tex0.tw, 3u);
  EXPECT_EQ(parsed->first_tex0.tcc, 1);
}

TEST(GimTruecolour, RoundTripsAtEverySize) {
  for (std::uint32_t w : {8u, 64u, 256u})
    for (std::uint32_t h : {8u, 32u, 128u}) {
      RgbaImage image = gradient(w, h);
      // 128 scales to 64 of 128, and 64 * 255 / 128 is 127.5, which comes back as 127. The
      // expected image below is patched in this one byte and must match in all others.
      image.pixels[3] = 128;  // comes back as 127
      image.pixels[7] = 0;
      auto bytes = encode_gim_truecolour(image);
      ASSERT_TRUE(bytes) << bytes.error().full();
      auto gim = parse_gim(*bytes);
      ASSERT_TRUE(gim) << gim.error().full();
      auto decoded = gim_variant_to_rgba(*gim, gim->first_tex0);
      ASSERT_TRUE(decoded) << decoded.error().full();
      ASSERT_EQ(decoded->size(), 1u);
      RgbaImage expected = image;
      expected.pixels[3] = 127;
      EXPECT_EQ((*decoded)[0], expected) << w << "x" << h;
    }
}

TEST(GimTruecolour, Refusals) {
  struct Case {
    RgbaImage image;
    const char* message;
  };
  // The sides stay a valid 8 x 8 while the buffer drops to 255 bytes, so the size check is what
  // has to refuse it.
  RgbaImage short_pixels = gradient(8, 8);
  short_pixels.pixels.pop_back();
  const Case cases[] = {
      {gradient(512, 512), "GIM sides must be powers of two in 8..=256, not 512x512"},
      {gradient(24, 16), "GIM sides must be powers of two in 8..=256, not 24x16"},
      {gradient(4, 8), "GIM sides must be powers of two in 8..=256, not 4x8"},
      {short_pixels, "pixel buffer size"},
  };
  for (const auto& c : cases) {
    auto r = encode_gim_truecolour(c.image);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// Alpha cycles through 255, 0, 200, 200, which covers both ends of the scale and one value that
// loses precision. Blue is the seed itself, so palettes with different seeds differ in every
// entry.
std::vector<RgbaColour> palette(std::size_t n, std::uint8_t seed) {
  std::vector<RgbaColour> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = {static_cast<std::uint8_t>(seed + i), static_cast<std::uint8_t>(i * 3), seed,
              static_cast<std::uint8_t>(i % 4 == 0 ? 255 : i % 4 == 1 ? 0 : 200)};
  return out;
}

TEST(GimT8, SixteenBySixteenLayout) {
  const Bytes indices(256, 1);
  const std::vector<std::vector<RgbaColour>> palettes = {palette(4, 10)};
  auto bytes = encode_gim_t8(16, 16, indices, palettes);
  ASSERT_TRUE(bytes) << bytes.error().full();
  // 16 x 16 indices fill one 256-byte block, yet the pixels take a whole 8192-byte page and the
  // palette starts on the next. That is why cbp is 32 below: a page has 32 blocks. Both pages go
  // up as one 64 x 64 transfer of 4-byte pixels, 16384 bytes.
  const std::size_t l = 16384;  // two pages read as 64 x 64 PSMCT32
  EXPECT_EQ(core::load_le<std::uint32_t>(bytes->data() + bytes->size() - 12), l);
  EXPECT_EQ(u64_at(*bytes, l + 64), std::uint64_t{64} << 32 | 64);  // TRXREG
  auto gim = parse_gim(*bytes);
  ASSERT_TRUE(gim) << gim.error().full();
  EXPECT_EQ(gim->image.dbw, 1u);
  EXPECT_EQ(gim->first_tex0.cbp, 32u);
  EXPECT_EQ(gim->first_tex0.tbw, 2u);
  EXPECT_EQ(gim->first_tex0.psm, kPsmt8);
  EXPECT_EQ(gim->first_tex0.cld, 1u);
}

TEST(GimT8, RoundTripsEveryPaletteAndSize) {
  struct Size {
    std::uint32_t w, h;
  };
  for (const Size s : {Size{16, 16}, Size{128, 64}, Size{64, 128}, Size{256, 256}, Size{32, 256}}) {
    Bytes indices(std::size_t{s.w} * s.h);
    // Indices stay below 200, so they are all inside the 200-colour palettes, and only the
    // 3-colour palette at j == 2 is indexed past its end.
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i * 7 + i / s.w) % 200);
    std::vector<std::vector<RgbaColour>> palettes;
    for (int j = 0; j < 9; ++j) palettes.push_back(palette(j == 2 ? 3 : 200, static_cast<std::uint8_t>(j * 20)));
    auto bytes = encode_gim_t8(s.w, s.h, indices, palettes);
    ASSERT_TRUE(bytes) << bytes.error().full();
    auto gim = parse_gim(*bytes);
    ASSERT_TRUE(gim) << gim.error().full();
    const auto variants = gim_variants(*gim);
    ASSERT_EQ(variants.size(), 9u);
    const std::uint32_t t = std::max<std::uint32_t>(s.w / 64, 2);
    // First block behind the pixel pages. T8 pages are 128 x 64 and t counts 64-pixel units, so
    // 256 x 256 gives t = 4 and 2 * 4 pages * 32 = 256. A palette takes four blocks, so eight of
    // them fill a page and the ninth starts at 256 + 32 = 288.
    const std::uint32_t p = (t / 2) * ((s.h + 63) / 64) * 32;
    EXPECT_EQ(variants[8].cbp, p + 32);  // the ninth palette opens the second palette page
    for (std::size_t j = 0; j < variants.size(); ++j) {
      auto images = gim_variant_to_rgba(*gim, variants[j]);
      ASSERT_TRUE(images) << images.error().full();
      const auto& image = (*images)[0];
      ASSERT_EQ(image.width, s.w);
      ASSERT_EQ(image.height, s.h);
      for (std::size_t i = 0; i < indices.size(); ++i) {
        const auto& pal = palettes[j];
        // An index beyond the palette's end must decode to transparent black, because the unused
        // entries are stored as zeros.
        const RgbaColour want = indices[i] < pal.size() ? pal[indices[i]] : RgbaColour{0, 0, 0, 0};
        const std::uint8_t alpha = want[3] == 200 ? 199 : want[3];  // 200 is stored as 100 of 128
        ASSERT_EQ(image.pixels[i * 4], want[0]) << s.w << "x" << s.h << " palette " << j << " pixel " << i;
        ASSERT_EQ(image.pixels[i * 4 + 1], want[1]);
        ASSERT_EQ(image.pixels[i * 4 + 2], want[2]);
        ASSERT_EQ(image.pixels[i * 4 + 3], alpha);
      }
    }
  }
}

TEST(GimT8, Refusals) {
  const Bytes indices(256, 0);
  const std::vector<std::vector<RgbaColour>> one = {palette(2, 0)};
  const std::vector<std::vector<RgbaColour>> none;
  const std::vector<std::vector<RgbaColour>> many(65, palette(1, 0));
  const std::vector<std::vector<RgbaColour>> big = {palette(257, 0)};
  struct Case {
    std::uint32_t w, h;
    std::size_t index_count;
    // Points at the vectors declared above, which therefore have to outlive the case table.
    const std::vector<std::vector<RgbaColour>>* palettes;
    const char* message;
  };
  // Each row breaks one rule and keeps the others. The rows with bad sides still have a matching
  // index count (8 * 16 = 128, 16 * 512 = 8192), so the expected message does not depend on the
  // order of the checks.
  const Case cases[] = {
      {8, 16, 128, &one, "T8 GIM sides must be powers of two in 16..=256, not 8x16"},
      {16, 512, 8192, &one, "T8 GIM sides must be powers of two in 16..=256, not 16x512"},
      {16, 16, 255, &one, "index buffer size"},
      {16, 16, 256, &none, "1..=64 palettes, not 0"},
      {16, 16, 256, &many, "1..=64 palettes, not 65"},
      {16, 16, 256, &big, "a palette holds at most 256 colours"},
  };
  for (const auto& c : cases) {
    const Bytes idx(c.index_count, 0);
    auto r = encode_gim_t8(c.w, c.h, idx, *c.palettes);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace brenvik::assets
