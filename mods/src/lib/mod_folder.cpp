/*
 * Joins a relative path to a mod's folder and returns it only when a folder is there; a file or
 * failed lookup gives nullopt.
 */
#include "brenvik/mods/lib/mod_folder.hpp"

#include "brenvik/core/files.hpp"

namespace brenvik::mods {

std::optional<std::filesystem::path> mod_path_exists(const std::filesystem::path& mod_folder,
                                                     std::string_view relative) {
  std::filesystem::path joined = mod_folder / relative;
  auto meta = core::metadata(joined);
  if (!meta || meta->kind != core::FileKind::folder) return std::nullopt;
  return joined;
}

}  // namespace brenvik::mods
