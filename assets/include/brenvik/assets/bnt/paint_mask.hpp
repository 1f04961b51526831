#pragma once
// Which texels of a palettised car texture change with the paint colour.

#include <cstdint>
#include <vector>

#include "brenvik/assets/gim/gim.hpp"

namespace brenvik::assets {

// Class of a pixel of the first variant's image.
enum PaintClass : std::uint8_t {
  kPaintFixed = 0,        // opaque, the same in every paint
  kPaintColoured = 1,     // opaque, differs in the first image of a later group of three variants
  kPaintTranslucent = 2,  // alpha 1 to 254
  kPaintClear = 3,        // alpha 0
  kPaintVarying = 4,      // opaque, differs in some variant while the variants vary
};

struct PaintMask {
  std::vector<std::uint8_t> classes;  // one per pixel, rows top to bottom
  std::uint64_t paint_count = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PaintMask&) const = default;
};

Result<PaintMask> gim_paint_mask(const Gim& gim);

}  // namespace brenvik::assets
