#pragma once
// The emulator's replacement-texture folders of the game: `textures/TKLM-50826/replacements`
// under its data folders. Neither operation looks inside the folders; whether one holds
// replacement textures is the import's test.

#include <filesystem>
#include <vector>

namespace brenvik::mods {

// The candidate data folders, in search order: the Flatpak's configuration folder and
// Documents/PCSX2 under the home folder, then PCSX2 in the configuration folder and in the
// documents folder. A known folder that cannot be had gives no candidate.
std::vector<std::filesystem::path> pcsx2_data_folders();

// The replacements folders of the candidates that exist as folders (links followed), in search
// order, none twice (one folder reached by two paths counts once). Never fails.
std::vector<std::filesystem::path> find_pcsx2_replacements();

// The folder an import takes for a picked folder: its `TKLM-50826/replacements`, else its
// `replacements`, when that is a folder; else the folder itself.
std::filesystem::path link_pcsx2_replacements(const std::filesystem::path& dir);

}  // namespace brenvik::mods
