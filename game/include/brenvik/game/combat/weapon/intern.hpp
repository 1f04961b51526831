#pragma once
// Permanent interned texts: one copy of each distinct text, kept for the rest of the process,
// so that weapon records made from mod files can hand out their texts without counting.

#include <optional>
#include <string_view>

namespace brenvik::game {

// The one permanent copy of exactly this text, added to the process-wide set when new.
std::string_view intern_name(std::string_view text);

// No text gives `fallback` (itself a permanent text); otherwise the text trimmed of Unicode
// white space at both ends, its ASCII letters upper-cased, interned. Sound cue names are made
// this way. The text must be valid UTF-8.
std::string_view intern_uppercase(std::optional<std::string_view> text, std::string_view fallback);

}  // namespace brenvik::game
