/*
 * Escapes control characters in names, paths and messages before printing, so they cannot disturb
 * the terminal or the report's lines.
 */
#include "brenvik/mods/bin/mods/shown.hpp"

#include "brenvik/core/text.hpp"

namespace brenvik::mods::tool {

std::string shown(std::string_view text) { return core::escape_controls(text); }

std::string shown_path(const std::filesystem::path& path) { return shown(std::string_view(path.native())); }

}  // namespace brenvik::mods::tool
