#pragma once
// What installs of an earlier run left in the mods folder, cleared at the manager's start: an
// install stopped by closing the window leaves `.install-<id>`, and one stopped during its swap
// `.remove-<id>` as well.

#include <filesystem>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::mods {

// The prefixes of an install's staging folder and of the folder an installed mod is moved to
// while an install replaces it, both beside the mods in the mods folder.
inline constexpr std::string_view staging_prefix = ".install-";
inline constexpr std::string_view removal_prefix = ".remove-";

// Removes every `.install-<id>` and `.remove-<id>` entry of the mods folder (ids by the mod id
// rule), except that a `.remove-<id>` with nothing at `<id>` is moved back to `<id>`: it is the
// mod's only copy, which is never deleted. A mods folder that is missing or cannot be listed is
// left to the mods list to tell. Each entry that cannot be cleared gives one error; the others
// are cleared all the same.
std::vector<core::Error> clear_leftovers(const std::filesystem::path& mods_dir);

}  // namespace brenvik::mods
