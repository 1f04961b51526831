#pragma once
// Reading back a replacement image that an earlier build wrote: any PNG, as 8-bit RGBA.

#include <cstdint>
#include <span>

#include "brenvik/assets/gim/rgba_image.hpp"
#include "brenvik/core/error.hpp"

namespace brenvik::mods::vehicles_detail {

// Sides above this are refused before the pixels are decoded: no image the build writes is larger
// (the glTF reader's own limit), so a bigger one is not ours and is written again.
inline constexpr std::uint32_t kMaxDecodedSide = 8192;

core::Result<assets::RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes);

}  // namespace brenvik::mods::vehicles_detail
