#pragma once
// Importing an emulator HD texture pack (a replacements folder or a ZIP archive of one) as a mod:
// a mod folder with a `mod.ron` and a `textures` folder, linked to the pack folder, copied from it
// or extracted from the archive. A re-import builds the new textures in `.textures.new` and swaps
// them in through `.textures.old`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/mods/import/zip_archive.hpp"

namespace brenvik::mods {

inline constexpr std::string_view kDefaultImportId = "hd-textures";

struct ImportResult {
  std::filesystem::path mod_folder;
  std::uint64_t textures = 0;
};

// A new mod `<mods_dir>/<id>`; on failure the folder it created is removed again.
core::Result<ImportResult> import_pcsx2_new(const std::filesystem::path& mods_dir, std::string_view id,
                                            const std::filesystem::path& pack, bool copy);
// Over the existing mod folder: its `textures` replaced in one swap, a readable `mod.ron` kept.
core::Result<ImportResult> import_pcsx2_over(const std::filesystem::path& mods_dir, std::string_view id,
                                             const std::filesystem::path& pack, bool copy);

// Puts the pack's textures at `destination` and returns their number. A file named *.zip (any
// case) is read as an archive within `limits` (default: archive_limits_for its size).
core::Result<std::uint64_t> scan_pcsx2_pack(const std::filesystem::path& pack, const std::filesystem::path& destination,
                                            bool copy);
core::Result<std::uint64_t> extract_pcsx2_archive(const std::filesystem::path& pack,
                                                  const std::filesystem::path& destination, const ArchiveLimits& limits);

// The path below the pack at which an archive entry is extracted, or none when the entry is
// skipped: a name that `sanitize_entry_name` refuses, a folder entry, or no replacement texture
// name. The path is cut after its last component named "replacements" (ASCII case ignored).
std::optional<std::filesystem::path> archive_entry_target(std::string_view name);

}  // namespace brenvik::mods
