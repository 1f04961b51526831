#pragma once
// Outside text in a log line: at most a fixed number of characters of it, so that what a peer or
// a mod sends cannot make one line as long as the message it came in.

#include <cstddef>
#include <string>
#include <string_view>

namespace brenvik::core {

// Characters of one outside text that a log line shows.
inline constexpr std::size_t logged_text_characters = 200;

// quote() of the first `characters` characters of the text; a longer text gets "…" inside the
// quotes and its whole size after them: "abc…" (70000 bytes). The text must be valid UTF-8.
std::string quote_clipped(std::string_view text, std::size_t characters = logged_text_characters);
// The same unquoted: escape_controls() of the first `characters` characters, and "… (n bytes)"
// after a longer text.
std::string clip_text(std::string_view text, std::size_t characters = logged_text_characters);

}  // namespace brenvik::core
