#include "brenvik/mods/bin/mods/shown.hpp"

#include <fmt/format.h>

#include "brenvik/core/text.hpp"

namespace brenvik::mods::tool {
namespace {

// C0, DEL and C1: the characters a terminal acts on.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp < 0xa0); }

}  // namespace

std::string shown(std::string_view text) {
  const std::string valid = core::decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t start = pos;
    const char32_t cp = core::next_code_point(valid, pos);
    if (is_control(cp))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    else
      out.append(valid, start, pos - start);
  }
  return out;
}

std::string shown_path(const std::filesystem::path& path) { return shown(std::string_view(path.native())); }

}  // namespace brenvik::mods::tool
