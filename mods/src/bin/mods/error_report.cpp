/*
 * Builds the text printed for a failed command from the error's chain: the first message follows
 * "Error:", and the causes come below, unnumbered when there is one and numbered from 0 when there
 * are more.
 */
#include "brenvik/mods/bin/mods/error_report.hpp"

#include <string_view>

#include <fmt/format.h>

#include "brenvik/mods/bin/mods/shown.hpp"

namespace brenvik::mods::tool {
namespace {

// The text's lines after the first, each indented by `indent` spaces.
void append_lines(std::string& out, std::string_view text, std::size_t indent) {
  bool first = true;
  while (true) {
    const auto end = text.find('\n');
    // The caller has already written the first line's lead, so it gets no indent.
    if (!first) out.append(indent, ' ');
    out += shown(text.substr(0, end));
    out += '\n';
    first = false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::string error_report(const core::Error& error) {
  const auto& chain = error.chain();
  std::string out = "Error: ";
  append_lines(out, chain.front(), 0);
  if (chain.size() == 1) return out;
  out += "\nCaused by:\n";
  if (chain.size() == 2) {
    out += "    ";
    append_lines(out, chain[1], 4);
    return out;
  }
  // The number and ": " fill 7 columns, which is why continuation lines are indented by 7.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    out += fmt::format("{:>5}: ", i - 1);
    append_lines(out, chain[i], 7);
  }
  return out;
}

}  // namespace brenvik::mods::tool
