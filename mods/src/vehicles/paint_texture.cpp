/*
 * Encodes one image as a palette texture that can show every paint. All paints share the same
 * pixel indices and differ only in their tinted palettes. When fitting the image costs pixels,
 * each paint also gets a full-size tinted replacement image, filed under the hash of the encoded
 * texture.
 */
#include "brenvik/assets/gim/gim.hpp"
#include "brenvik/mods/vehicles/textures.hpp"

namespace brenvik::mods {

Result<std::vector<std::uint8_t>> build_paint_texture(const RgbaImage& source, std::span<const Paint> paints,
                                                      ReplacementSink& sink) {
  RgbaImage image = BRENVIK_TRY(fit_texture_size(source));
  // Each side is raised on its own, so a very narrow image may change its proportions.
  if (image.width < kMinPaletteTextureSide || image.height < kMinPaletteTextureSide)
    image = BRENVIK_TRY(resize_texture(image, std::max(image.width, kMinPaletteTextureSide),
                                       std::max(image.height, kMinPaletteTextureSide)));

  const std::vector<RgbaColour> palette = build_palette(colour_histogram(image));
  PaletteMap map(palette);
  const std::size_t pixels = std::size_t{image.width} * image.height;
  // Indices are found once, against the untinted palette. Tinting keeps the entries in order, so
  // they hold for every paint.
  std::vector<std::uint8_t> indices(pixels);
  for (std::size_t p = 0; p < pixels; ++p)
    indices[p] = map.index_of({image.pixels[p * 4], image.pixels[p * 4 + 1], image.pixels[p * 4 + 2], image.pixels[p * 4 + 3]});

  std::vector<std::vector<RgbaColour>> palettes;
  for (const Paint& paint : paints) {
    std::vector<RgbaColour> tinted;
    tinted.reserve(palette.size());
    for (const RgbaColour& colour : palette) tinted.push_back(tint_colour(colour, paint));
    // Each paint fills a run of equal palettes, so paint i starts at i * kPalettesPerPaint; the
    // variant lookup below counts on that.
    for (std::size_t k = 0; k < kPalettesPerPaint; ++k) palettes.push_back(tinted);
  }
  std::vector<std::uint8_t> gim = BRENVIK_TRY(assets::encode_gim_t8(image.width, image.height, indices, palettes));

  if (pixels < std::uint64_t{source.width} * source.height) {
    // The hash depends on the finished texture, so this has to follow the encoding.
    const assets::Gim parsed = BRENVIK_TRY(assets::parse_gim(gim));
    const std::vector<assets::GimVariant> variants = assets::gim_variants(parsed);
    for (std::size_t i = 0; i < paints.size(); ++i) {
      const std::size_t variant = i * kPalettesPerPaint;
      if (variant >= variants.size()) return core::fail("paint {} has no palette in the texture", i);
      const assets::TextureHash hash = BRENVIK_TRY(assets::pcsx2_texture_hash(parsed, variants[variant]));
      BRENVIK_CHECK(write_replacement_image(sink, hash.base, tint_image(source, paints[i])));
    }
  }
  return gim;
}

}  // namespace brenvik::mods
