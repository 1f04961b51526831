#include "brenvik/assets/bnt/paint_mask.hpp"

#include <algorithm>

#include "brenvik/assets/gim/decode.hpp"

namespace brenvik::assets {
namespace {

bool same_rgb(const RgbaImage& a, const RgbaImage& b, std::size_t pixel) {
  const std::size_t i = pixel * 4;
  if (i + 3 > b.pixels.size()) return false;  // another size: no colour to match
  return a.pixels[i] == b.pixels[i] && a.pixels[i + 1] == b.pixels[i + 1] && a.pixels[i + 2] == b.pixels[i + 2];
}

// Level 0 of one variant, from GS memory that already holds the upload.
Result<RgbaImage> decode_variant(const GsMemory& memory, const GimVariant& variant) {
  const std::optional<GsPalette> palette = BRENVIK_TRY(variant_palette(memory, variant));
  if (variant.max_level() > kMaxMipLevel) return core::fail("mip level {} above {}", variant.max_level(), kMaxMipLevel);
  return decode_gs_level(memory, variant, palette, 0);
}

// Each variant decodes the whole texture again, and a variant costs the file only a TEX0 set; so
// the pixels decoded for all variants together are bounded by the bytes uploaded (real textures
// upload every pixel, at most two per byte, and have a few dozen variants).
constexpr std::size_t kPixelsPerUploadedByte = 256;

}  // namespace

// The variants share one upload (they differ only in palette), so it is replayed once. They are
// decoded one at a time and compared with the first as they come, so a texture with many
// palettes never holds more than two decoded images.
Result<PaintMask> gim_paint_mask(const Gim& gim) {
  const auto variants = gim_variants(gim);
  const std::size_t n = variants.size();
  const GsMemory memory = BRENVIK_TRY(upload_to_gs_memory(gim.image));
  const RgbaImage first = BRENVIK_TRY(decode_variant(memory, variants.front()));
  const std::size_t pixels = std::size_t{first.width} * first.height;
  const std::size_t budget = std::max(pixels, kPixelsPerUploadedByte * gim.image.data.size());
  if (n > budget / pixels)
    return core::fail("{} palette variants of {}x{} pixels: more to decode than the {}-byte upload holds", n,
                      first.width, first.height, gim.image.data.size());
  // Per pixel: differs from the first in some variant, and in some variant of a later paint group.
  std::vector<bool> differs(pixels), differs_in_group(pixels);
  for (std::size_t k = 1; k < n; ++k) {
    const RgbaImage image = BRENVIK_TRY(decode_variant(memory, variants[k]));
    for (std::size_t p = 0; p < pixels; ++p)
      if (!same_rgb(first, image, p)) {
        differs[p] = true;
        if (k % 3 == 0) differs_in_group[p] = true;
      }
  }

  std::size_t partial = 0;
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::uint8_t a = first.pixels[p * 4 + 3];
    partial += a >= 1 && a <= 254;
  }
  const bool grouped = n % 3 == 0 && n >= 6 && 2 * partial <= pixels;
  bool varies = false;
  if (n % 3 != 0) {
    varies = n > 1;
  } else if (n == 3) {
    for (std::size_t p = 0; p < pixels && !varies; ++p) varies = first.pixels[p * 4 + 3] == 255 && differs[p];
  }

  PaintMask mask{.classes = std::vector<std::uint8_t>(pixels), .paint_count = grouped ? n / 3 : 1,
                 .width = first.width, .height = first.height};
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::uint8_t a = first.pixels[p * 4 + 3];
    std::uint8_t cls = kPaintFixed;
    if (a == 0) {
      cls = kPaintClear;
    } else if (a < 255) {
      cls = kPaintTranslucent;
    } else if (grouped && differs_in_group[p]) {
      cls = kPaintColoured;
    } else if (varies && differs[p]) {
      cls = kPaintVarying;
    }
    mask.classes[p] = cls;
  }
  return mask;
}

}  // namespace brenvik::assets
