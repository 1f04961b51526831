#pragma once
// Installing a mod from a folder or a .zip: `prepare_install` finds the one mod.ron and checks
// its manifest; `install_mod` builds the mod in `.install-<id>` inside the mods folder and moves
// it to `<id>`, an old mod first moved to `.remove-<id>` and removed after the swap. A failed or
// interrupted install never leaves a half-written mod under the mod's name. A folder is copied
// with its holes, and a link in it that leads outside the mod fails the install; every failure
// names the path it met. `install_mod` runs on a job thread: it takes everything by value and
// shares nothing.

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "brenvik/core/error.hpp"
#include "brenvik/mods/import/zip_archive.hpp"
#include "brenvik/mods/lib/manifest.hpp"

namespace brenvik::mods {

// A mod folder: the folder that holds its mod.ron.
struct FolderSource {
  std::filesystem::path root;
};
// A mod in an archive: the .zip and the mod's folder inside it ('/'-separated, as the sanitised
// entry names; empty when mod.ron lies at the top).
struct ArchiveSource {
  std::filesystem::path archive;
  std::string root;
};

struct InstallPlan {
  Manifest manifest;
  std::variant<FolderSource, ArchiveSource> source;
};

// Looks at the source on the window's thread: a file is read as a .zip, a folder is the mod
// or holds exactly one mod folder.
core::Result<InstallPlan> prepare_install(const std::filesystem::path& source);

// The archive of a source path: the file's system error under its path, or
// "{} is not a readable .zip" over libzip's text.
core::Result<ZipArchive> open_zip_archive(const std::filesystem::path& path);

// A rename of a folder (or a link) to a path where nothing is; the system error alone.
using FolderMove = std::function<core::Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>;
core::Result<void> move_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// Installs the plan as `<mods_dir>/<id>` and returns that path. `replace` allows an installed
// mod of that id to be swapped out. Both folder moves of the swap go through `move`. Leftovers
// of an earlier run of this id go first; a `.remove-<id>` with nothing at `<id>` (a swap
// stopped between its moves) is put back as the mod, never deleted.
core::Result<std::filesystem::path> install_mod(InstallPlan plan, std::filesystem::path mods_dir, bool replace,
                                                FolderMove move = move_folder);

}  // namespace brenvik::mods
