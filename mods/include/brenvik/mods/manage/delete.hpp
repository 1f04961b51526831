#pragma once
// Deleting an installed mod: its folder is first moved aside to `.remove-<id>` in the mods
// folder, so that a folder that cannot be changed fails before anything is removed, and then
// removed with everything in it, while links met at any depth are removed as links and what they
// point at stays. Runs on a job thread; settings.ron is not touched.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "brenvik/core/error.hpp"

namespace brenvik::mods {

// What a deletion could not remove: the mod has left the list (its folder was moved aside), but
// part of it stays in `folder`, which the manager's next start removes.
struct DeleteLeftover {
  std::uint64_t removed = 0;  // files, links and folders
  std::filesystem::path folder;
  core::Error cause;
};

// Refuses an id that breaks the mod id rule ("invalid mod id {}") before anything is touched, so
// the removed path always lies directly inside the mods folder. An error means nothing was
// removed; a leftover, that the mod is gone from the mods folder's list but not all of it from
// the disc.
core::Result<std::optional<DeleteLeftover>> delete_mod_folder(std::filesystem::path mods_dir, std::string id);

// The sentence for the status line: what was removed, what was left and where.
std::string leftover_text(std::string_view id, const DeleteLeftover& leftover);

}  // namespace brenvik::mods
