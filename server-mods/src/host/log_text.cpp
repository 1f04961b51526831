/*
 * Makes text fit for a log line: invalid UTF-8 is replaced first, then line breaks, tabs and other
 * code points that need it are written as escapes, so that a mod's text cannot start a new line in
 * the log.
 */
#include "brenvik/server-mods/host/log_text.hpp"

#include <fmt/format.h>

#include "brenvik/core/text.hpp"

namespace brenvik::server_mods {

std::string log_text(std::string_view text) {
  const std::string valid = core::decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t cp = core::next_code_point(valid, pos);
    switch (cp) {
      // Doubled, so that a real line break, written as a backslash and an n, differs from those
      // two characters in the text itself.
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (core::is_debug_escaped(cp))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
          core::append_utf8(out, cp);
    }
  }
  return out;
}

}  // namespace brenvik::server_mods
