#pragma once
// GIM encoders: true colour for single images, 8-bit indexed with one palette per variant for
// paintable textures. Both write what the GIM reader reads back.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/assets/gim/rgba_image.hpp"
#include "brenvik/core/error.hpp"

namespace brenvik::assets {

using core::Result;

using RgbaColour = std::array<std::uint8_t, 4>;

// Sides: powers of two from 8 to 256.
Result<std::vector<std::uint8_t>> encode_gim_truecolour(const RgbaImage& image);

// Sides: powers of two from 16 to 256; one index byte a pixel, rows top to bottom; 1 to 64
// palettes of at most 256 colours, one TEX0 set (variant) each.
Result<std::vector<std::uint8_t>> encode_gim_t8(std::uint32_t width, std::uint32_t height,
                                                std::span<const std::uint8_t> indices,
                                                std::span<const std::vector<RgbaColour>> palettes);

}  // namespace brenvik::assets
