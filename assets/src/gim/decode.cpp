/*
 * Turns a parsed GIM into RGBA images by replaying its upload into emulated GS memory and reading
 * the texture back pixel by pixel. gim_variant_to_rgba uploads once, then all mip levels share
 * that memory and one palette. read_clut and mip_level_buffer also serve the texture hash, so they
 * return values as the GS holds them; conversion to ordinary alpha happens in variant_palette and
 * decode_gs_level.
 */
#include "brenvik/assets/gim/decode.hpp"

namespace brenvik::assets {
namespace {

// Palette index j sits at the position of j with bits 3 and 4 exchanged (CSM1).
std::uint32_t csm1_position(std::uint32_t j) {
  // Index 8 goes to 16 and 16 to 8, while 0 to 7 and 24 to 31 stay put. The exchange is its own
  // inverse, so the encoder uses the same expression.
  return (j & ~0x18u) | ((j & 0x08) << 1) | ((j & 0x10) >> 1);
}

// Repeats the top bits at the bottom so that the full range is reached: 31 gives 255, 16 gives 132
// and 0 stays 0.
std::uint32_t expand5(std::uint32_t c) { return (c << 3) | (c >> 2); }

}  // namespace

Result<GsMemory> upload_to_gs_memory(const GimUpload& upload) {
  // gs_write_rect returns silently on an unknown format, so the error has to be raised here.
  if (!is_gs_psm(upload.dpsm)) return core::fail("upload PSM {:#x}", upload.dpsm);
  GsMemory memory;
  gs_write_rect(memory, upload.dpsm, upload.dbp, upload.dbw, upload.dsax, upload.dsay, upload.rrw,
                upload.rrh, upload.data);
  return memory;
}

Result<GsPalette> read_clut(const GsMemory& memory, const GimVariant& variant) {
  if (variant.cpsm != kPsmct32) return core::fail("CLUT format {:#x} not supported yet", variant.cpsm);
  if (variant.csm != 0) return core::fail("CSM2 CLUTs not supported yet");
  GsPalette palette;
  if (variant.psm == kPsmt8) {
    palette.resize(256);
    for (std::uint32_t j = 0; j < 256; ++j) {
      const std::uint32_t pos = csm1_position(j);
      // The 256 colours form a 16 x 16 square: index 8 has position 16, which is x 0, y 1. The
      // buffer width of 1 stands for 64 pixels.
      palette[j] = gs_read_pixel(memory, kPsmct32, pos & 15, pos >> 4, variant.cbp, 1);
    }
  } else if (variant.psm == kPsmt4) {
    palette.resize(16);
    // Sixteen colours form an 8 x 2 rectangle in plain order, so index 8 is at x 0, y 1 with no
    // bits exchanged.
    for (std::uint32_t j = 0; j < 16; ++j)
      palette[j] = gs_read_pixel(memory, kPsmct32, j & 7, j >> 3, variant.cbp, 1);
  } else {
    return core::fail("unsupported PSM");
  }
  return palette;
}

std::pair<std::uint32_t, std::uint32_t> mip_level_buffer(const GimVariant& variant, std::uint32_t level) {
  if (level == 0) return {variant.tbp0, variant.tbw};
  // Each register packs three levels of 20 bits, a 14-bit base followed by a 6-bit width. Level 5
  // takes miptbp2 with k = 1: base from bits 20 to 33, width from bits 34 to 39. Callers bound the
  // level first, as a level above 6 would wrap round to an earlier slot.
  const std::uint64_t reg = level <= 3 ? variant.miptbp1 : variant.miptbp2;
  const int k = static_cast<int>((level - 1) % 3);
  const auto base = static_cast<std::uint32_t>((reg >> (20 * k)) & 0x3FFF);
  const auto width = static_cast<std::uint32_t>((reg >> (20 * k + 14)) & 0x3F);
  return {base, width};
}

Result<RgbaImage> decode_gs_level(const GsMemory& memory, const GimVariant& variant,
                                  const std::optional<GsPalette>& palette, std::uint32_t level) {
  if (variant.tw > kMaxTextureLog2 || variant.th > kMaxTextureLog2)
    return core::fail("texture sides {}x{} above 1024", 1u << variant.tw, 1u << variant.th);
  if (level > kMaxMipLevel) return core::fail("mip level {} above {}", level, kMaxMipLevel);
  const std::uint32_t psm = variant.psm;
  if (!is_gs_psm(psm)) return core::fail("unsupported PSM");
  // The pixel loop dereferences the palette for both indexed formats without testing it again.
  if (psm == kPsmt8 && !palette) return core::fail("T8 without CLUT");
  if (psm == kPsmt4 && !palette) return core::fail("T4 without CLUT");

  const auto [bp, bw] = mip_level_buffer(variant, level);
  RgbaImage image;
  // Sides halve per level and stop at 1: with tw 3, level 2 is 2 pixels wide and level 5 is 1.
  image.width = 1u << (variant.tw > level ? variant.tw - level : 0);
  image.height = 1u << (variant.th > level ? variant.th - level : 0);
  image.pixels.resize(std::size_t{image.width} * image.height * 4);
  auto* out = image.pixels.data();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x, out += 4) {
      const std::uint32_t v = gs_read_pixel(memory, psm, x, y, bp, bw);
      std::uint32_t rgba = 0;
      switch (psm) {
        case kPsmct32: rgba = (v & 0xFFFFFF) | std::uint32_t{alpha_from_gs(static_cast<std::uint8_t>(v >> 24))} << 24; break;
        case kPsmct24: rgba = v | 0xFF000000u; break;
        case kPsmct16:
          rgba = expand5(v & 31) | expand5((v >> 5) & 31) << 8 | expand5((v >> 10) & 31) << 16 |
                 ((v & 0x8000) ? 0xFF000000u : 0);
          break;
        // Palette colours are taken as they are, so the caller must pass them with alpha already
        // converted, as variant_palette does.
        default: rgba = (*palette)[v]; break;  // indices are below the palette's 16 or 256
      }
      out[0] = static_cast<std::uint8_t>(rgba);
      out[1] = static_cast<std::uint8_t>(rgba >> 8);
      out[2] = static_cast<std::uint8_t>(rgba >> 16);
      out[3] = static_cast<std::uint8_t>(rgba >> 24);
    }
  }
  return image;
}

// Direct-colour formats give an empty optional, which is not an error. Alpha is converted here and
// not in read_clut because the texture hash needs the unconverted colours.
Result<std::optional<GsPalette>> variant_palette(const GsMemory& memory, const GimVariant& variant) {
  switch (variant.psm) {
    case kPsmct32: case kPsmct24: case kPsmct16: return std::nullopt;
    case kPsmt8:
    case kPsmt4: {
      GsPalette colours = BRENVIK_TRY(read_clut(memory, variant));
      for (auto& c : colours)
        c = (c & 0xFFFFFF) | std::uint32_t{alpha_from_gs(static_cast<std::uint8_t>(c >> 24))} << 24;
      return colours;
    }
    default: return core::fail("unsupported PSM");
  }
}

Result<std::vector<RgbaImage>> gim_variant_to_rgba(const Gim& gim, const GimVariant& variant) {
  const GsMemory memory = BRENVIK_TRY(upload_to_gs_memory(gim.image));
  const std::optional<GsPalette> palette = BRENVIK_TRY(variant_palette(memory, variant));
  const std::uint32_t levels = variant.max_level();
  if (levels > kMaxMipLevel) return core::fail("mip level {} above {}", levels, kMaxMipLevel);
  std::vector<RgbaImage> images;
  for (std::uint32_t level = 0; level <= levels; ++level)
    images.push_back(BRENVIK_TRY(decode_gs_level(memory, variant, palette, level)));
  return images;
}

}  // namespace brenvik::assets
