/*
 * Reads the textures of a dictionary out of a resource and turns one stored mip level into RGBA
 * pixels. Reading inflates the file, walks the parallel lists of hashes and textures and copies
 * each texture's header and mip bytes, so decoding needs only the GtaTexture. Decoding finds a
 * level by adding up the sizes of those before it. Both stages use texture_level_size, which rests
 * on block_format and texel_bytes: a format unknown to both can still be read, but not decoded.
 */
#include "brenvik/gta5/texture/dictionary.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "brenvik/core/bytes.hpp"
#include "brenvik/gta5/texture/blocks.hpp"

namespace brenvik::gta5 {

using core::fail;
using core::Result;

namespace {

constexpr std::uint32_t kDictionaryVersion = 13;

struct BlockFormat {
  std::size_t block_size;
  BlockDecoder decoder;
};

// An empty result means only that the format is not block-compressed here; texture_level_size then
// tries texel_bytes.
std::optional<BlockFormat> block_format(std::uint32_t format) {
  using namespace texture_format;
  switch (format) {
    case kDxt1: return BlockFormat{8, decode_bc1};
    case kAti1: return BlockFormat{8, decode_bc4};
    case kDxt3: return BlockFormat{16, decode_bc2};
    case kDxt5: return BlockFormat{16, decode_bc3};
    case kAti2: return BlockFormat{16, decode_bc5};
    case kBc7: return BlockFormat{16, decode_bc7};
    default: return std::nullopt;
  }
}

// Bytes per texel of the uncompressed formats, 0 for the others.
unsigned texel_bytes(std::uint32_t format) {
  using namespace texture_format;
  switch (format) {
    case kA8R8G8B8:
    case kX8R8G8B8:
    case kA8B8G8R8: return 4;
    case kA1R5G5B5: return 2;
    case kA8:
    case kL8: return 1;
    default: return 0;
  }
}

// `at` is the address of the texture's record in the resource, with the fields at fixed offsets
// from it. The first read that fails ends the whole texture with its error.
Result<GtaTexture> read_texture(const Rsc7Resource& r, std::uint64_t at, std::uint32_t hash) {
  GtaTexture t;
  t.name_hash = hash;
  t.name = BRENVIK_TRY(read_c_string(r, BRENVIK_TRY(read_u64(r, at + 0x28))));
  t.width = BRENVIK_TRY(read_u16(r, at + 0x50));
  t.height = BRENVIK_TRY(read_u16(r, at + 0x52));
  const std::uint16_t stride = BRENVIK_TRY(read_u16(r, at + 0x56));
  t.format = BRENVIK_TRY(read_u32(r, at + 0x58));
  t.mip_count = BRENVIK_TRY(read_u8(r, at + 0x5D));

  // The data length: the stride-based sum S, or the format's own sum F when that is larger.
  std::uint64_t by_stride = 0, by_format = 0;
  bool known_format = true;
  std::uint64_t level_bytes = std::uint64_t{stride} * t.height;
  // The two sums differ at small levels, where quartering falls below one block. If a first level
  // of 4 x 4 in DXT1 takes 8 bytes, three levels come to 8 + 2 + 0 = 10 by stride, but 8 + 8 + 8 =
  // 24 by format.
  for (unsigned i = 0; i < t.mip_count; ++i) {
    by_stride += level_bytes;
    level_bytes >>= 2;
    // An unknown format is no error at this point: the format's sum is dropped and the stride
    // decides alone.
    auto level = texture_level_size(t, mip_side(t.width, i), mip_side(t.height, i));
    if (!level) {
      known_format = false;
      continue;
    }
    by_format += level->size;
  }
  const std::uint64_t length = known_format ? std::max(by_format, by_stride) : by_stride;

  const std::uint64_t data = BRENVIK_TRY(read_u64(r, at + 0x70));
  // A null data pointer leaves the texture without bytes but keeps it in the dictionary; decoding
  // it reports the missing mipmap.
  if (data != 0) {
    auto bytes = resolve_rsc_pointer(r, data, length);
    // The longer length may not resolve, so the stride's own length is tried before giving up.
    // Levels that are then cut off are caught by the bounds check in decode_ytd_texture.
    if (!bytes) bytes = resolve_rsc_pointer(r, data, by_stride);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    t.data.assign(bytes->begin(), bytes->end());
  }
  return t;
}

}  // namespace

std::uint32_t mip_side(std::uint32_t side, unsigned level) {
  // Shifting a 32-bit value by 32 or more is undefined, and a mip count read from a byte can reach
  // that far. Sides stop at 1: 5 at level 3 shifts to 0 and becomes 1.
  const std::uint32_t shifted = level >= 32 ? 0 : side >> level;
  return std::max<std::uint32_t>(shifted, 1);
}

Result<LevelSize> texture_level_size(const GtaTexture& texture, std::uint32_t width, std::uint32_t height) {
  if (const auto block = block_format(texture.format)) {
    // Partial blocks count as whole ones: 10 x 10 texels are 3 x 3 blocks, so DXT1 has a row of 24
    // bytes and a level of 72.
    const std::uint64_t bw = std::max<std::uint64_t>(1, (std::uint64_t{width} + 3) / 4);
    const std::uint64_t bh = std::max<std::uint64_t>(1, (std::uint64_t{height} + 3) / 4);
    return LevelSize{block->block_size * bw, block->block_size * bw * bh};
  }
  if (const unsigned bytes = texel_bytes(texture.format)) {
    const std::uint64_t pitch = std::uint64_t{bytes} * width;
    return LevelSize{pitch, pitch * height};
  }
  return fail("texture {}: format {:#x} not decoded", texture.name, texture.format);
}

// For a dictionary read on its own: it gets a fresh budget, while the overload below charges one
// that the caller can share between several.
Result<TextureDictionary> read_texture_entries(const Rsc7Resource& r, std::uint64_t pointer) {
  ReadBudget budget(r);
  return read_texture_entries(r, pointer, budget);
}

Result<TextureDictionary> read_texture_entries(const Rsc7Resource& r, std::uint64_t pointer, ReadBudget& budget) {
  const std::uint64_t hash_pointer = BRENVIK_TRY(read_u64(r, pointer + 0x20));
  const std::uint16_t hash_count = BRENVIK_TRY(read_u16(r, pointer + 0x28));
  const auto hashes = BRENVIK_TRY(read_u32_array(r, hash_pointer, hash_count));
  const std::uint64_t texture_pointer = BRENVIK_TRY(read_u64(r, pointer + 0x30));
  const std::uint16_t texture_count = BRENVIK_TRY(read_u16(r, pointer + 0x38));
  const auto textures = BRENVIK_TRY(read_u64_array(r, texture_pointer, texture_count));

  // A dictionary shared by many drawables walks its lists each time: they are charged.
  BRENVIK_CHECK(budget.spend(4 * hashes.size() + 8 * textures.size()));
  TextureDictionary dictionary;
  // Hash i belongs to texture i; entries of the longer list without a partner are ignored.
  const std::size_t pairs = std::min(hashes.size(), textures.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    // A null entry is skipped together with its hash, so positions in the result can differ from
    // those in the file.
    if (textures[i] == 0) continue;
    dictionary.push_back(BRENVIK_TRY(read_texture(r, textures[i], hashes[i])));
    const auto& texture = dictionary.back();
    // The charge follows the read because the name and data sizes are known only then. Once the
    // budget refuses, the whole dictionary fails.
    BRENVIK_CHECK(budget.spend(sizeof(GtaTexture) + texture.name.size() + texture.data.size()));
  }
  return dictionary;
}

Result<TextureDictionary> read_texture_dictionary(std::span<const std::uint8_t> file) {
  const Rsc7Resource resource = BRENVIK_TRY(inflate_rsc7(file));
  if (resource.version != kDictionaryVersion)
    return fail("texture dictionary version {} (only GTA V's legacy 13 is read)", resource.version);
  return read_texture_entries(resource, kSystemBase);
}

// Blocks run left to right, then down, and the output rows are packed without padding.
// `block_size` must not be 0 and has to match what `decoder` reads. Trailing bytes short of a
// block are ignored, and pixels without a block stay zero.
core::Bytes decode_blocks(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bytes,
                          std::size_t block_size, BlockDecoder decoder) {
  core::Bytes pixels(std::size_t{width} * height * 4, 0);
  const std::size_t per_row = std::max<std::size_t>(1, (std::size_t{width} + 3) / 4);
  const std::size_t blocks = bytes.size() / block_size;
  std::uint8_t texels[64];
  for (std::size_t k = 0; k < blocks; ++k) {
    decoder(bytes.data() + k * block_size, texels);
    // With a width of 10 there are 3 blocks per row, so block 4 starts at x = 4, y = 4.
    const std::size_t x0 = 4 * (k % per_row), y0 = 4 * (k / per_row);
    if (x0 >= width) continue;
    // Blocks on the right edge can reach past the image: at width 10 the third block starts at 8
    // and gives only 2 texels per row. The row loop cuts off the bottom edge in the same way.
    const std::size_t inside = std::min<std::size_t>(4, width - x0);
    for (std::size_t y = 0; y < 4 && y0 + y < height; ++y)
      std::memcpy(&pixels[((y0 + y) * width + x0) * 4], &texels[16 * y], 4 * inside);
  }
  return pixels;
}

Result<RgbaImage> decode_ytd_texture(const GtaTexture& texture, unsigned wanted) {
  using namespace texture_format;
  // A level past the end becomes the last one, and a mip count of 0 is treated as a single level.
  const unsigned level = texture.mip_count == 0 ? 0 : std::min<unsigned>(wanted, texture.mip_count - 1u);
  std::uint64_t start = 0;
  // Levels lie one after another without gaps, largest first, so the start is the sum of the sizes
  // before it.
  for (unsigned i = 0; i < level; ++i)
    start += BRENVIK_TRY(texture_level_size(texture, mip_side(texture.width, i), mip_side(texture.height, i))).size;
  const std::uint32_t width = mip_side(texture.width, level), height = mip_side(texture.height, level);
  const std::uint64_t size = BRENVIK_TRY(texture_level_size(texture, width, height)).size;
  const std::uint64_t texels = std::uint64_t{width} * height;
  // Checked before the pixel buffer is allocated, since the sides come from the file.
  if (texels > kMaxDecodedTexels)
    return fail("texture {}: {} x {} texels is more than the {} decoded at once", texture.name, width, height,
                kMaxDecodedTexels);
  // The first comparison catches a sum that wraps around 64 bits and would otherwise look small
  // enough.
  if (start + size < start || start + size > texture.data.size())
    return fail("texture {}: mipmap not in texture", texture.name);

  const auto bytes = std::span<const std::uint8_t>(texture.data).subspan(start, size);
  RgbaImage image{width, height, {}};
  if (const auto block = block_format(texture.format)) {
    image.pixels = decode_blocks(width, height, bytes, block->block_size, block->decoder);
    return image;
  }
  image.pixels.assign(texels * 4, 0);
  std::uint8_t* out = image.pixels.data();
  switch (texture.format) {
    case kA8R8G8B8:
    case kX8R8G8B8: {
      // X8R8G8B8 leaves its fourth byte undefined (often 0): it is drawn opaque.
      const bool opaque = texture.format == kX8R8G8B8;
      const std::uint64_t n = std::min<std::uint64_t>(size / 4, texels);
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint8_t* in = &bytes[4 * i];
        // The bytes are stored as blue, green, red, alpha, so the first and third change places.
        out[4 * i] = in[2];
        out[4 * i + 1] = in[1];
        out[4 * i + 2] = in[0];
        out[4 * i + 3] = opaque ? 255 : in[3];
      }
      break;
    }
    // Already in the output's byte order, so the level is copied whole.
    case kA8B8G8R8: std::memcpy(out, bytes.data(), std::min<std::uint64_t>(size, texels * 4)); break;
    case kA1R5G5B5: {
      const std::uint64_t n = std::min<std::uint64_t>(size / 2, texels);
      for (std::uint64_t i = 0; i < n; ++i) {
        const unsigned v = core::load_le<std::uint16_t>(&bytes[2 * i]);
        // Scales 5 bits to 8 with truncation: 31 gives 255 and 16 gives 131. Alpha is the top bit
        // alone, hence 0 or 255.
        out[4 * i] = static_cast<std::uint8_t>(((v >> 10) & 31) * 255 / 31);
        out[4 * i + 1] = static_cast<std::uint8_t>(((v >> 5) & 31) * 255 / 31);
        out[4 * i + 2] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
        out[4 * i + 3] = (v & 0x8000) ? 255 : 0;
      }
      break;
    }
    // Other formats never get here, as texture_level_size has already failed for them. A format
    // added to texel_bytes needs its own case above, or it would be read as one grey byte per
    // texel.
    default: {  // A8 and L8: grey
      const std::uint64_t n = std::min<std::uint64_t>(size, texels);
      for (std::uint64_t i = 0; i < n; ++i) {
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = bytes[i];
        out[4 * i + 3] = 255;
      }
      break;
    }
  }
  return image;
}

}  // namespace brenvik::gta5
