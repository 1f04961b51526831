#pragma once
// The root directory of an ISO9660 image: the only part of the standard the disc needs, since
// the boot file and both archives lie in the root.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/assets/disc/image_file.hpp"

namespace brenvik::assets {

inline constexpr std::uint64_t kIsoSectorSize = 2048;

struct IsoEntry {
  std::string name;      // ASCII upper case, cut before the first ';'
  std::uint64_t offset;  // extent block × 2048
  std::uint32_t size;
};

struct IsoRoot {
  std::vector<IsoEntry> entries;  // files of the root folder, in record order
  SharedImageFile file;
};

Result<IsoRoot> read_iso_root(const std::filesystem::path& image_path);
// The same, over a file already open (`display_path` names it in messages).
Result<IsoRoot> read_iso_root(SharedImageFile file, const std::filesystem::path& display_path);

// The first root entry whose name equals `name` ignoring ASCII case.
const IsoEntry* find_iso_entry(const IsoRoot& root, std::string_view name);

}  // namespace brenvik::assets
