#pragma once
// What installs and deletions of an earlier run left in the mods folder, cleared at the manager's
// start: an install stopped by closing the window leaves `.install-<id>`, a deletion that could
// not finish leaves `.remove-<id>`.

#include <filesystem>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::mods {

// Removes every `.install-<id>` and `.remove-<id>` entry of the mods folder (ids by the mod id
// rule). A `.remove-<id>` with nothing at `<id>` and an `.install-<id>` beside it is what a swap
// that stopped between its two moves left, the old mod's only copy: it goes back to `<id>`
// instead. A mods folder that is missing or cannot be listed is left to the mods list to tell. Each entry that cannot be cleared gives
// one error; the others are cleared all the same.
std::vector<core::Error> clear_leftovers(const std::filesystem::path& mods_dir);

}  // namespace brenvik::mods
