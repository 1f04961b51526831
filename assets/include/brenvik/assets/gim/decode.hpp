#pragma once
// Decoding GIM variants to RGBA by replaying the upload into an emulated GS memory and reading the
// texture back through the GS layouts.

#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/assets/gim/gim.hpp"
#include "brenvik/assets/gim/rgba_image.hpp"
#include "brenvik/assets/gs/memory.hpp"

namespace brenvik::assets {

// Texture sides come from 4-bit fields; a decoder refuses more than this per side and more mip
// levels than the GS has registers for.
inline constexpr std::uint32_t kMaxTextureLog2 = 10;
inline constexpr std::uint32_t kMaxMipLevel = 6;

// A palette: 16 or 256 colours, each the 4 bytes R, G, B, A (R in the low byte).
using GsPalette = std::vector<std::uint32_t>;

Result<GsMemory> upload_to_gs_memory(const GimUpload& upload);

// The variant's palette as stored (CSM1, PSMCT32 only).
Result<GsPalette> read_clut(const GsMemory& memory, const GimVariant& variant);

// Level `level` (0 to 6) of the variant's texture.
Result<RgbaImage> decode_gs_level(const GsMemory& memory, const GimVariant& variant,
                                  const std::optional<GsPalette>& palette, std::uint32_t level);

// The palette the variant draws with, alpha on the 0-to-255 scale; none for direct colour.
Result<std::optional<GsPalette>> variant_palette(const GsMemory& memory, const GimVariant& variant);

// One image per mip level from level 0 to MXL.
Result<std::vector<RgbaImage>> gim_variant_to_rgba(const Gim& gim, const GimVariant& variant);

// The GS's 0-to-128 alpha scale and back.
inline std::uint8_t alpha_to_gs(std::uint8_t a) { return static_cast<std::uint8_t>((128 * a + 127) / 255); }
inline std::uint8_t alpha_from_gs(std::uint8_t a) {
  return a >= 128 ? 255 : static_cast<std::uint8_t>(a * 255 >> 7);
}

// Base pointer and buffer width of mip level 1 to 6 from MIPTBP1 or MIPTBP2 (level 0: TEX0's).
std::pair<std::uint32_t, std::uint32_t> mip_level_buffer(const GimVariant& variant, std::uint32_t level);

}  // namespace brenvik::assets
