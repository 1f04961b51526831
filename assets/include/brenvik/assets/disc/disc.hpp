#pragma once
// The opened game disc: an ISO9660 image or a folder the disc was extracted into, holding the
// boot executable and the two PAK archives.

#include <filesystem>
#include <optional>
#include <string_view>

#include "brenvik/assets/iso/iso_root.hpp"
#include "brenvik/assets/pak/pak.hpp"

namespace brenvik::assets {

inline constexpr std::string_view kBootFileName = "TKLM_508.26";
inline constexpr std::string_view kEeArchiveName = "PACK_EE.PAK";
inline constexpr std::string_view kIopArchiveName = "PACK_IOP.PAK";

struct Disc {
  Pak ee;
  Pak iop;
  std::optional<Bytes> boot_file;  // none when the disc has none (or, extracted, it cannot be read)
};

// A folder opens in folder mode; anything else (a file, or a path whose metadata cannot be
// read) is opened as an image.
Result<Disc> open_disc(const std::filesystem::path& path);

// A disc file from the EE archive, with no mod and no patch laid over it.
Result<Bytes> read_disc_file(const Disc& disc, std::string_view path);

// Reads the archive of the root entry `name` (ASCII case ignored, first match).
Result<Pak> open_pak_in_iso(const IsoRoot& root, std::string_view name);

// folder/name when that exists, else folder/name in ASCII lower case.
std::filesystem::path join_disc_file(const std::filesystem::path& folder, std::string_view name);

}  // namespace brenvik::assets
