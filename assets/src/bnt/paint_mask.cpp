#include "brenvik/assets/bnt/paint_mask.hpp"

#include "brenvik/assets/gim/decode.hpp"

namespace brenvik::assets {
namespace {

bool same_rgb(const RgbaImage& a, const RgbaImage& b, std::size_t pixel) {
  const std::size_t i = pixel * 4;
  if (i + 3 > b.pixels.size()) return false;  // another size: no colour to match
  return a.pixels[i] == b.pixels[i] && a.pixels[i + 1] == b.pixels[i + 1] && a.pixels[i + 2] == b.pixels[i + 2];
}

}  // namespace

Result<PaintMask> gim_paint_mask(const Gim& gim) {
  std::vector<RgbaImage> images;
  for (const auto& variant : gim_variants(gim)) {
    auto levels = BRENVIK_TRY(gim_variant_to_rgba(gim, variant));
    images.push_back(std::move(levels.front()));
  }
  const std::size_t n = images.size();
  const RgbaImage& first = images.front();
  const std::size_t pixels = std::size_t{first.width} * first.height;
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
    for (std::size_t p = 0; p < pixels && !varies; ++p)
      varies = first.pixels[p * 4 + 3] == 255 && (!same_rgb(first, images[1], p) || !same_rgb(first, images[2], p));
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
    } else {
      bool coloured = false;
      if (grouped)
        for (std::size_t k = 3; k < n && !coloured; k += 3) coloured = !same_rgb(first, images[k], p);
      if (coloured) {
        cls = kPaintColoured;
      } else if (varies) {
        for (std::size_t k = 1; k < n; ++k)
          if (!same_rgb(first, images[k], p)) cls = kPaintVarying;
      }
    }
    mask.classes[p] = cls;
  }
  return mask;
}

}  // namespace brenvik::assets
