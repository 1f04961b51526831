#pragma once
// Finding the disc image when the user named none, and resolving configured path texts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik::assets {

// BRENVIK_ISO when set (and it names something that exists), else the iso_path line of the
// first readable config/settings.ron found from the working folder upwards.
std::optional<std::filesystem::path> resolve_iso_path();

// Why resolve_iso_path found no disc: BRENVIK_ISO naming a file that does not exist is named,
// "the disc image named by BRENVIK_ISO is missing: {path}", and so is the iso_path of the
// settings file it reads, "the disc image named by iso_path in {settings file} is missing:
// {path, expanded}"; else "no disc configured (BRENVIK_ISO or iso_path)".
std::string missing_disc_message();

// "~" and "~/..." under the home folder (HOME, else USERPROFILE); a relative text under the
// program's folder; a text containing "://" unchanged.
std::filesystem::path expand_home_dir(std::string_view text);

// The running program's folder (its parent when the folder is named "deps").
std::optional<std::filesystem::path> program_dir();

}  // namespace brenvik::assets
