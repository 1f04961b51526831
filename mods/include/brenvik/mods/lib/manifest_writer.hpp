#pragma once
// Writing a `mod.ron`: the manifest's leading fields in the notation's pretty form, with CR LF
// inside the text and a lone LF after the closing parenthesis. The texture pack import writes
// the manifest of the mod it makes through it.

#include <filesystem>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/mods/lib/manifest.hpp"

namespace brenvik::mods {

inline constexpr std::string_view kImportedModName = "HD textures (PCSX2 replacement pack)";

// id, name, version, api_version, description, authors, dependencies, conflicts and scripts, in
// that order; the other fields are left to the reader's defaults.
std::string serialize_manifest(const Manifest& manifest);

// The manifest of an imported texture pack: the id, the fixed name, version 1.0.0, this build's
// mod API version and "Imported from {pack}". Writes `mod.ron` in the mod folder in one write,
// replacing a file that is there; a failure is the system's error.
Result<void> write_import_manifest(const std::filesystem::path& mod_folder, std::string_view id,
                                   const std::filesystem::path& pack);

}  // namespace brenvik::mods
