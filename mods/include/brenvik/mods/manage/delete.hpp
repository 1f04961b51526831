#pragma once
// Deleting an installed mod: its folder in the mods folder goes with everything in it, while
// links met at any depth are removed as links and what they point at stays. Nothing is moved
// aside first. Runs on a job thread; settings.ron is not touched.

#include <filesystem>
#include <string>

#include "brenvik/core/error.hpp"

namespace brenvik::mods {

// Refuses an id that breaks the mod id rule ("invalid mod id {}") before anything is touched, so
// the removed path always lies directly inside the mods folder. A mods folder that cannot be
// written fails with "{folder}: nothing was removed" before anything goes, since the mod's own
// folder could be emptied and then not removed. A removal that stops partway says how many
// entries went and that the rest is left in the mod's folder.
core::Result<void> delete_mod_folder(std::filesystem::path mods_dir, std::string id);

}  // namespace brenvik::mods
