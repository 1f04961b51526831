#pragma once
// The mods folder as installed: one entry per mod folder, with its manifest or the text of the
// error that reading it gave. The mods tool and the mod manager list the folder through it.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/mods/lib/manifest.hpp"

namespace brenvik::mods {

struct InstalledMod {
  std::string name;  // the folder's name, which is the mod's id
  std::filesystem::path path;
  // The checked manifest, or the reading error with its causes joined by ": ".
  std::variant<Manifest, std::string> manifest;
};

// The folders of the mods folder (links followed), sorted by the bytes of their names. Names that
// are not UTF-8 or begin with "." (the manager's staging folders) are left out, and so are plain
// files. A missing mods folder gives an empty list; any other failure to list it is the error
// "reading {folder}".
Result<std::vector<InstalledMod>> list_installed_mods(const std::filesystem::path& mods_dir);

}  // namespace brenvik::mods
