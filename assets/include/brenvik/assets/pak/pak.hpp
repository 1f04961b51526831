#pragma once
// The game's PAK archives: a directory of numbered file families and a front-compressed name
// list, indexed by normalised path; file bytes are read on demand from 2048-byte sectors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "brenvik/assets/disc/image_file.hpp"

namespace brenvik::assets {

inline constexpr std::uint64_t kPakSectorSize = 2048;

enum class PakVariant : char { C = 'C', k = 'k' };

struct PakEntry {
  std::uint32_t start_sector = 0;  // counted from the archive's first byte
  std::uint32_t size = 0;          // the low 30 bits of the size word
  std::uint32_t aux_word = 0;      // third word of a variant-C record; 0 for variant k
  std::uint8_t top_bits = 0;       // the two high bits of the size word

  bool operator==(const PakEntry&) const = default;
};

struct Pak {
  std::string label;  // the header's label without its surrounding '[' and ']'
  SharedImageFile file;
  std::uint64_t offset = 0;  // of the archive's first byte within `file`
  std::unordered_map<std::string, PakEntry> index;  // by normalised path
  PakVariant variant = PakVariant::k;
};

// Reads the archive that starts at `offset` of `file`. Every size the directory gives is checked
// against the file before anything is allocated, so a damaged archive fails here.
Result<Pak> read_pak(SharedImageFile file, std::uint64_t offset);

const PakEntry* pak_lookup(const Pak& pak, std::string_view path);

// The whole file from the disc, with no mod and no patch laid over it.
Result<Bytes> read_disc_file(const Pak& pak, std::string_view path);

}  // namespace brenvik::assets
