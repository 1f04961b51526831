/*
 * Computes the hash keys of a texture: one for its base level and, if it has mip levels, one for
 * the whole chain. pcsx2_texture_hash replays the upload into GS memory, hashes the raw palette,
 * then streams each level's memory blocks through one Xxh3Stream. The bytes are hashed as the GS
 * stores them, without decoding pixels or converting alpha, so any change to the memory layout
 * changes the keys.
 */
#include "brenvik/assets/gs/texture_hash.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include <xxhash.h>

#include "brenvik/assets/gim/decode.hpp"

namespace brenvik::assets {
namespace {

struct BlockShape {
  std::string_view name;
  std::uint32_t width, height;
};

// Gives the pixel area one 256-byte block covers: 32 x 16 at half a byte each for PSMT4. PSMCT24
// has the shape of PSMCT32 because its pixels occupy full words.
std::optional<BlockShape> block_shape(std::uint32_t psm) {
  switch (psm) {
    case kPsmct32: return BlockShape{"Ct32", 8, 8};
    case kPsmct24: return BlockShape{"Ct24", 8, 8};
    case kPsmct16: return BlockShape{"Ct16", 16, 8};
    case kPsmt8: return BlockShape{"T8", 16, 16};
    case kPsmt4: return BlockShape{"T4", 32, 16};
    default: return std::nullopt;
  }
}

}  // namespace

Xxh3Stream::Xxh3Stream() : state_(XXH3_createState()) {
  if (!state_) throw std::bad_alloc();
  XXH3_64bits_reset(state_);
}
Xxh3Stream::~Xxh3Stream() { XXH3_freeState(state_); }
void Xxh3Stream::update(std::span<const std::uint8_t> bytes) {
  XXH3_64bits_update(state_, bytes.data(), bytes.size());
}
// Reading the digest leaves the state as it is, so more data can be added afterwards; the
// mipmapped key depends on this.
std::uint64_t Xxh3Stream::digest() const { return XXH3_64bits_digest(state_); }

Result<void> hash_gs_level(const GsMemory& memory, std::uint32_t bp, std::uint32_t bw, std::uint32_t psm,
                           std::uint32_t tw, std::uint32_t th, Xxh3Stream& hash) {
  const auto shape = block_shape(psm);
  if (!shape) return core::fail("unsupported PSM");
  if (tw > kMaxTextureLog2 || th > kMaxTextureLog2)
    return core::fail("texture sides {}x{} above 1024", 1u << tw, 1u << th);
  const std::uint32_t width = 1u << tw, height = 1u << th;
  if (width < shape->width || height < shape->height || psm == kPsmct24 || psm == kPsmct16)
    return core::fail("PCSX2 expand-path hashing not implemented ({} {}x{})", shape->name, width, height);
  std::array<std::uint8_t, kGsBlockSize> block;
  for (std::uint32_t y = 0; y < height; y += shape->height)
    for (std::uint32_t x = 0; x < width; x += shape->width) {
      // Blocks go in by their place in the picture, row by row, not by address. In a PSMT8 texture
      // 128 wide with page-aligned base, the second block hashed is number 1 and the ninth, at y
      // 16, is number 2.
      memory.read_block(gs_block_address(psm, x, y, bp, bw), block);
      hash.update(block);
    }
  return {};
}

Result<TextureHash> pcsx2_texture_hash(const Gim& gim, const GimVariant& variant) {
  const GsMemory memory = BRENVIK_TRY(upload_to_gs_memory(gim.image));
  // Stays 0 for direct-colour formats, which have no palette.
  std::uint64_t clut_hash = 0;
  switch (variant.psm) {
    case kPsmct32: case kPsmct24: case kPsmct16: break;
    case kPsmt8:
    case kPsmt4: {
      const GsPalette palette = BRENVIK_TRY(read_clut(memory, variant));
      // Takes the colours from read_clut, before variant_palette's alpha conversion, and covers 64
      // bytes for PSMT4 or 1024 for PSMT8.
      clut_hash = XXH3_64bits(palette.data(), palette.size() * sizeof(std::uint32_t));
      break;
    }
    default: return core::fail("unsupported PSM");
  }
  const std::uint32_t levels = variant.max_level();
  if (levels > kMaxMipLevel) return core::fail("mip level {} above {}", levels, kMaxMipLevel);
  // The 14 bits from bit 20 hold psm, tw and th. For a 256 x 256 texture the sides contribute (8
  // << 6) + (8 << 10) = 8704, with psm added in the low six bits.
  const std::uint32_t tex0_bits = static_cast<std::uint32_t>((variant.tex0 >> 20) & 0x3FFF);

  Xxh3Stream hash;
  BRENVIK_CHECK(hash_gs_level(memory, variant.tbp0, variant.tbw, variant.psm, variant.tw, variant.th, hash));
  // The base digest must be taken before the loop feeds in the smaller levels.
  TextureHash result{.base = {hash.digest(), clut_hash, tex0_bits}, .mipmapped = std::nullopt};
  if (levels > 0) {
    for (std::uint32_t level = 1; level <= levels; ++level) {
      const auto [bp, bw] = mip_level_buffer(variant, level);
      // Same halving as in decode_gs_level, so hashing and decoding agree on each level's size.
      const std::uint32_t tw = variant.tw > level ? variant.tw - level : 0;
      const std::uint32_t th = variant.th > level ? variant.th - level : 0;
      BRENVIK_CHECK(hash_gs_level(memory, bp, bw, variant.psm, tw, th, hash));
    }
    // Covers level 0 as well, since the stream was never reset.
    result.mipmapped = HashKey{hash.digest(), clut_hash, tex0_bits};
  }
  return result;
}

}  // namespace brenvik::assets
