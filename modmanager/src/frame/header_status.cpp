// The title row of the top panel, the status row of the bottom panel and the body of the
// confirmation panel.

#include <algorithm>

#include <fmt/format.h>

#include "brenvik/modmanager/frame.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"
#include "brenvik/modmanager/views.hpp"

namespace brenvik::modmanager {

using toolkit::Direction;
using toolkit::RichText;
using toolkit::Ui;

void window_header(Ui& ui, bool idle, ManagerApp& app) {
  ui.row({.direction = Direction::left_to_right}, [&](Ui& row) {
    const toolkit::Rect bar = row.allocate({4.0f, 26.0f});
    row.painter().fill_rect(bar, kAccent);
    row.label(heading_text("The Brenvik  \u00b7  Mods"));
    row.row({.direction = Direction::right_to_left, .centred = true}, [&](Ui& right) {
      right.disabled(!idle, [&](Ui& menu) { tools_menu(menu, idle, app); });
    });
  });
}

void status_row(Ui& ui, const std::filesystem::path& settings_path, const std::filesystem::path& mods_dir,
                const gta5::BuildLogHandle& build_log, const std::optional<ManagerJob>& job,
                const std::optional<StatusLine>& status) {
  if (job) {
    ui.spinner();
    ui.label(RichText(cut_for_display(job->label)));
    if (build_log) {
      // The counts are atomics of the running build: read without the log's lock.
      const std::uint64_t done = build_log->done.load();
      const std::uint64_t total = build_log->total.load();
      if (total != 0) {
        const float fraction = std::min(1.0f, static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
        ui.progress_bar(fraction, 260.0f, fmt::format("{} of {} cars", done, total));
      }
    }
  } else if (status) {
    ui.wrapped_label(RichText(cut_for_display(status->text)).with_colour(status->is_error ? kError : kBright));
  } else {
    // Wrapped: long paths break onto further lines of the status row, which stays whole.
    ui.wrapped_label(RichText(fmt::format("Mods folder: {}", mods_dir.string())).with_colour(kDim));
    ui.wrapped_label(RichText(fmt::format("Settings: {}", settings_path.string())).with_colour(kDim));
  }
}

void confirm_buttons(Ui& ui, std::string_view confirm_label, ConfirmAnswer& answer) {
  if (ui.button(button_text(confirm_label, kButtonTextSize).with_colour(kAccent)).clicked) answer = ConfirmAnswer::yes;
  // The keyboard starts on the answer that changes nothing.
  ui.focus_starts_here();
  if (ui.button(button_text("Cancel", kButtonTextSize)).clicked) answer = ConfirmAnswer::no;
}

void confirm_panel_body(Ui& ui, std::string_view title, std::string_view message, std::string_view confirm_label,
                        ConfirmAnswer& answer) {
  ui.set_width(460.0f);
  section_heading(ui, cut_for_display(title), kBright);
  ui.wrapped_label(RichText(cut_for_display(message)));
  ui.space(10.0f);
  ui.row({.direction = Direction::left_to_right}, [&](Ui& row) { confirm_buttons(row, confirm_label, answer); });
}

}  // namespace brenvik::modmanager
