#pragma once
// Texture dictionaries (.ytd, resource version 13, or a drawable's own dictionary) and the
// decoding of one mip level of a texture into 8-bit RGBA.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/gta5/rsc/resource.hpp"

namespace brenvik::gta5 {

// Format numbers: Direct3D 9 formats and FourCCs read as little-endian u32.
namespace texture_format {
inline constexpr std::uint32_t kA8R8G8B8 = 21;
inline constexpr std::uint32_t kX8R8G8B8 = 22;
inline constexpr std::uint32_t kA1R5G5B5 = 25;
inline constexpr std::uint32_t kA8 = 28;
inline constexpr std::uint32_t kA8B8G8R8 = 32;
inline constexpr std::uint32_t kL8 = 50;
inline constexpr std::uint32_t kDxt1 = 0x31545844;
inline constexpr std::uint32_t kAti1 = 0x31495441;
inline constexpr std::uint32_t kDxt3 = 0x33545844;
inline constexpr std::uint32_t kDxt5 = 0x35545844;
inline constexpr std::uint32_t kAti2 = 0x32495441;
inline constexpr std::uint32_t kBc7 = 0x20374342;
}  // namespace texture_format

struct GtaTexture {
  std::uint32_t name_hash = 0;
  std::string name;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t mip_count = 0;
  std::uint32_t format = 0;
  core::Bytes data;  // every mip level, largest first
};

using TextureDictionary = std::vector<GtaTexture>;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  core::Bytes pixels;  // R, G, B, A per texel, rows from the top
};

// The most texels one decoded level may hold (8192 x 8192): the pixel buffer is allocated before
// decoding, so a crafted size must not claim gigabytes.
inline constexpr std::uint64_t kMaxDecodedTexels = std::uint64_t{1} << 26;

core::Result<TextureDictionary> read_texture_dictionary(std::span<const std::uint8_t> file);
core::Result<TextureDictionary> read_texture_entries(const Rsc7Resource& resource, std::uint64_t pointer);
// The same, charging what it copies to a budget shared with the rest of the parse.
core::Result<TextureDictionary> read_texture_entries(const Rsc7Resource& resource, std::uint64_t pointer,
                                                     ReadBudget& budget);

// The side of mip level `level`: the top side shifted right, at least 1.
std::uint32_t mip_side(std::uint32_t side, unsigned level);

// Row pitch and byte size of a level of w x h texels in the texture's format.
struct LevelSize {
  std::uint64_t pitch = 0;
  std::uint64_t size = 0;
};
core::Result<LevelSize> texture_level_size(const GtaTexture& texture, std::uint32_t width, std::uint32_t height);

core::Result<RgbaImage> decode_ytd_texture(const GtaTexture& texture, unsigned level);

// Decodes one 4 x 4 block into 64 bytes of RGBA, rows first.
using BlockDecoder = void (*)(const std::uint8_t* block, std::uint8_t* rgba);

// Decodes every whole block of `bytes` into a width x height RGBA image; texels of blocks that
// fall outside the level are dropped.
core::Bytes decode_blocks(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bytes,
                          std::size_t block_size, BlockDecoder decoder);

}  // namespace brenvik::gta5
