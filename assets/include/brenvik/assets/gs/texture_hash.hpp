#pragma once
// The key under which the PCSX2 emulator looks up a replacement for a game texture: XXH3-64 hashes
// of the texture's GS blocks and of its palette, with the format and size bits of TEX0.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "brenvik/assets/gim/gim.hpp"
#include "brenvik/assets/gs/memory.hpp"

struct XXH3_state_s;

namespace brenvik::assets {

struct HashKey {
  std::uint64_t tex_hash = 0;
  std::uint64_t clut_hash = 0;  // 0 for formats without a palette
  std::uint32_t tex0_bits = 0;  // psm | tw << 6 | th << 10

  bool operator==(const HashKey&) const = default;
};

struct TextureHash {
  HashKey base;                      // level 0
  std::optional<HashKey> mipmapped;  // all levels, when TEX1's MXL is above 0

  bool operator==(const TextureHash&) const = default;
};

// A running XXH3-64 hash with seed 0 and the default secret.
class Xxh3Stream {
 public:
  Xxh3Stream();
  ~Xxh3Stream();
  Xxh3Stream(const Xxh3Stream&) = delete;
  Xxh3Stream& operator=(const Xxh3Stream&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  std::uint64_t digest() const;

 private:
  XXH3_state_s* state_;
};

// Feeds one texture level to the hash, block by block, rows from the top, each block left to right
// (the 256 bytes that the format's layout puts at that block).
Result<void> hash_gs_level(const GsMemory& memory, std::uint32_t bp, std::uint32_t bw, std::uint32_t psm,
                           std::uint32_t tw, std::uint32_t th, Xxh3Stream& hash);

Result<TextureHash> pcsx2_texture_hash(const Gim& gim, const GimVariant& variant);

}  // namespace brenvik::assets
