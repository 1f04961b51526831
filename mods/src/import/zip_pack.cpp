// Texture packs in ZIP archives: the replacement textures of the archive extracted below the
// pack's destination, within the archive's limits.
#include <fmt/format.h>

#include "brenvik/core/text.hpp"
#include "brenvik/mods/import/texture_name.hpp"
#include "brenvik/mods/import/texture_pack.hpp"
#include "brenvik/mods/import/tree.hpp"
#include "brenvik/mods/import/zip_archive.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {

// Gives the path of a texture below the destination, or nothing for folders, refused names and
// files that are not textures. The path starts after the last folder called "replacements" in any
// case, so "Pack/Replacements/ui/x.png" becomes "ui/x.png"; without such a folder the whole path
// is kept.
std::optional<fs::path> archive_entry_target(std::string_view name) {
  if (is_folder_entry(name)) return std::nullopt;
  const auto safe = sanitize_entry_name(name);
  if (!safe) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= safe->size();) {
    const std::size_t end = std::min(safe->find('/', start), safe->size());
    // A sanitized name has at least one part, so parts.back() below is valid.
    parts.push_back(std::string_view(*safe).substr(start, end - start));
    start = end + 1;
  }
  if (!split_texture_name(parts.back())) return std::nullopt;
  std::size_t first = 0;
  // The file name itself is left out of the search, so first stays on a real part and the target
  // is never empty.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (core::equals_ignoring_ascii_case(parts[i], "replacements")) first = i + 1;
  fs::path target;
  for (std::size_t i = first; i < parts.size(); ++i) target /= fs::path(std::string(parts[i]));
  return target;
}

// All entries share one byte limit: each extraction gets what the earlier ones left. A failure
// stops the import and leaves the files already written.
core::Result<std::uint64_t> extract_pcsx2_archive(const fs::path& pack, const fs::path& destination,
                                                  const ArchiveLimits& limits) {
  const ZipArchive archive = BRENVIK_TRY(ZipArchive::open(pack, pack.string()));
  const std::uint64_t entries = archive.entry_count();
  if (entries > limits.max_entries)
    return core::fail("{} has {} entries; an import reads at most {}", pack.string(), entries, limits.max_entries);
  std::uint64_t count = 0;
  std::uint64_t unpacked = 0;
  for (std::uint64_t index = 0; index < entries; ++index) {
    const std::string name = BRENVIK_TRY_CTX(archive.raw_name(index), pack.string());
    const auto target = archive_entry_target(name);
    if (!target || archive.is_link(index)) continue;
    // Refuses an entry by its declared size before its folder or file is created. extract never
    // returns more than its budget, so unpacked stays within max_bytes and the subtraction cannot
    // wrap.
    if (const auto size = archive.declared_size(index); size && *size > limits.max_bytes - unpacked)
      return core::fail("{}: {} unpacks to {} bytes, more than the {} an import of this archive takes in all",
                        pack.string(), name, *size, limits.max_bytes);
    const fs::path out = destination / *target;
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    if (ec) return std::unexpected(std::move(system_error(ec).context(out.parent_path().string())));
    unpacked += BRENVIK_TRY(archive.extract(index, name, out, limits.max_bytes - unpacked, "an import"));
    // Counts entries, not files: two entries with the same target overwrite each other and count
    // twice.
    ++count;
  }
  if (count == 0)
    return core::fail("{} holds no PCSX2 replacement textures (<hash>.dds / <hash>.png)", pack.string());
  return count;
}

}  // namespace brenvik::mods
