#pragma once
// Texts from mods, the settings and the command line as the mods tool prints them: bytes that are
// not UTF-8 replaced, and control characters written as \u{..} so that none reaches the terminal
// raw.

#include <filesystem>
#include <string>
#include <string_view>

namespace brenvik::mods::tool {

std::string shown(std::string_view text);
// A path in the system's form, shown as above.
std::string shown_path(const std::filesystem::path& path);

}  // namespace brenvik::mods::tool
