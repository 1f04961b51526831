#include "brenvik/core/clipped_text.hpp"

#include <fmt/format.h>

#include "brenvik/core/text.hpp"

namespace brenvik::core {

namespace {

// The byte length of the first `characters` characters (UTF-8: a character begins at every byte
// that is not a continuation byte).
std::size_t prefix_bytes(std::string_view text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == characters) return i;
    ++seen;
  }
  return text.size();
}

}  // namespace

std::string clip_text(std::string_view text, std::size_t characters) {
  const std::size_t kept = prefix_bytes(text, characters);
  if (kept == text.size()) return escape_controls(text);
  return fmt::format("{}\u2026 ({} bytes)", escape_controls(text.substr(0, kept)), text.size());
}

std::string quote_clipped(std::string_view text, std::size_t characters) {
  const std::size_t kept = prefix_bytes(text, characters);
  if (kept == text.size()) return quote(text);
  std::string quoted = quote(text.substr(0, kept));
  quoted.insert(quoted.size() - 1, "\u2026");
  return fmt::format("{} ({} bytes)", quoted, text.size());
}

}  // namespace brenvik::core
