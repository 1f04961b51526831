#pragma once
// SLT sound banks: the recorded variants of one dialogue slot, each a VAG sound (the console's
// ADPCM format behind a 48-byte big-endian header). Headers and the place of the sample data are
// read; no sample is decoded.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {
struct AssetFs;
}

namespace brenvik::mods {

inline constexpr std::uint32_t kSltMagic = 0x0ACABAD0;
inline constexpr std::size_t kVagHeaderSize = 48;

struct VagHeader {
  std::string name;  // up to the first zero byte of its 16, invalid UTF-8 replaced
  std::uint32_t version = 0;
  std::uint32_t data_size = 0;
  std::uint32_t sample_rate = 0;  // 4000 to 96000
  bool has_magic = false;         // "VAGp" rather than four zero bytes
};

struct SltSound {
  VagHeader header;
  std::span<const std::uint8_t> data;  // inside the bank's bytes: the header's size, or what the chunk holds
};

// The sounds of one file in file order; they refer to the bytes they were read from.
using SltBank = std::vector<SltSound>;

core::Result<VagHeader> parse_vag_header(std::span<const std::uint8_t> chunk);
// One bad chunk makes the whole bank an error.
core::Result<SltBank> parse_slt_bank(std::span<const std::uint8_t> bytes);

// The number of sounds of the bank at `path` of the IOP view, the active mods laid over the disc;
// 0 when the file cannot be read or does not parse.
std::size_t read_slot_bank(const assets::AssetFs& fs, std::string_view path);

}  // namespace brenvik::mods
