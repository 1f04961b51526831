#include "brenvik/modmanager/dialogs/build_log_section.hpp"

#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "brenvik/gta5/pack/build_log.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"

namespace brenvik::modmanager {

using toolkit::RichText;
using toolkit::TextStyle;
using toolkit::Ui;

namespace {

void index_log_entry(BuildLogIndex& index, std::size_t entry, std::string_view text) {
  const bool failed = text.find("FAILED") != std::string_view::npos;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find('\n', begin);
    index.lines.push_back({entry, begin, end == std::string_view::npos ? text.size() : end, failed});
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
}

// One label per display line in view; a very long one is drawn cut, so that the lines in view
// cost what they show. Each line's label is scoped by its number, so that what a frame drew
// tells which lines of the log are in view.
void build_log_lines(Ui& ui, const std::vector<std::string>& lines, const BuildLogIndex& index) {
  ui.lines(index.lines.size(), TextStyle::small, [&](Ui& row, std::size_t i) {
    const BuildLogIndex::Line& line = index.lines[i];
    const std::string_view text = std::string_view(lines[line.entry]).substr(line.begin, line.end - line.begin);
    row.with_id(fmt::format("{}", i), [&](Ui& numbered) {
      numbered.label(RichText(cut_for_display(text)).with_style(TextStyle::small).with_colour(line.failed ? kError : kDim));
    });
  });
}

void build_log_scroll(Ui& ui, const std::vector<std::string>& lines, const BuildLogIndex& index) {
  // Its height given ahead, so that lines a frame adds are in view in that frame.
  const float height = ui.lines_height(index.lines.size(), TextStyle::small);
  ui.scroll_area("build-log", {.max_height = 220.0f, .shrink = true, .stick_to_bottom = true, .content_height = height},
                 [&](Ui& area) { build_log_lines(area, lines, index); });
}

}  // namespace

void update_build_log_index(BuildLogIndex& index, const gta5::BuildLog& log, const std::vector<std::string>& lines) {
  if (index.log != &log || lines.size() < index.entries) {
    index = BuildLogIndex{};
    index.log = &log;
  }
  for (; index.entries < lines.size(); ++index.entries) index_log_entry(index, index.entries, lines[index.entries]);
}

void build_log_section(Ui& ui, gta5::BuildLog& log, BuildLogIndex& index) {
  std::lock_guard lock(log.lock);
  const std::vector<std::string>& lines = log.lines;
  if (lines.empty()) return;
  update_build_log_index(index, log, lines);
  // Kept open or closed under one id as the count grows, so that an opened log stays open while a
  // build adds lines.
  ui.collapsing(RichText(fmt::format("Build log ({} lines)", lines.size())).with_colour(kMuted),
                [&](Ui& body) { build_log_scroll(body, lines, index); }, "build-log-section");
}

}  // namespace brenvik::modmanager
