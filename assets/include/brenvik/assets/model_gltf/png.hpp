#pragma once
// PNG files of 8-bit RGBA images (colour type 6).

#include <cstdint>
#include <vector>

#include "brenvik/assets/gim/rgba_image.hpp"
#include "brenvik/core/error.hpp"

namespace brenvik::assets {

core::Result<std::vector<std::uint8_t>> encode_png_rgba(const RgbaImage& image);

}  // namespace brenvik::assets
