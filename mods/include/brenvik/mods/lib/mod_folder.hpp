#pragma once
// Queries about the folders inside a mod.

#include <filesystem>
#include <optional>
#include <string_view>

namespace brenvik::mods {

// The mod folder joined with a relative path when that path is an existing folder (links
// followed); none when it is missing, is not a folder or cannot be looked at.
std::optional<std::filesystem::path> mod_path_exists(const std::filesystem::path& mod_folder,
                                                     std::string_view relative);

}  // namespace brenvik::mods
