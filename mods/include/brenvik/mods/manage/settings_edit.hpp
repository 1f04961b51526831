#pragma once
// The mod manager's one writer of settings.ron: a text edit of its `mods` list that leaves every
// other byte of the user's file as it was, checked by reading the new text back before it
// replaces the file through settings.ron.tmp.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"

namespace brenvik::mods {

// Replaces the `mods` list of the settings file with `ids` (in order, duplicates kept). With no
// file the base is settings.example.ron beside it (never written), else an empty record. The
// file keeps its permission bits (0644 when new); on any failure it is left as it was and no
// temporary file stays.
core::Result<void> edit_settings_mods(const std::filesystem::path& settings_path, std::span<const std::string> ids);

// The edited text alone: the list of the first `mods` field of the settings record replaced, or
// a field inserted after the record's parenthesis. Errors: "`mods` is not a list", "`mods` list
// is not closed", "no settings struct (`(…)`) in the file".
core::Result<std::string> edit_mods_text(std::string_view text, std::span<const std::string> ids);

// The offset of the first character at or after `offset` that is not Unicode white space.
std::size_t skip_whitespace(std::string_view text, std::size_t offset);
// Given the offset of an opening bracket, the offset after the bracket that closes it (strings
// and comments skipped); else "`mods` list is not closed".
core::Result<std::size_t> find_list_end(std::string_view text, std::size_t offset);
// "[]", or one quoted id a line at `indent` plus four spaces, each with a comma, then `indent`
// and "]".
std::string format_mods_list(std::span<const std::string> ids, std::string_view indent);

}  // namespace brenvik::mods
