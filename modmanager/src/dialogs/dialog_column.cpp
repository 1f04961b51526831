// The open dialog's column in the dialog window: the dialog, disabled while a job runs, and
// under the car pack dialog the last build's log, which stays usable during the build.

#include <algorithm>

#include "brenvik/modmanager/dialogs/build_log_section.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"
#include "brenvik/modmanager/views.hpp"

namespace brenvik::modmanager {

using toolkit::Ui;

namespace {

// The log's part of the column, kept clear of the dialog's scroll area.
constexpr std::string_view kLogPart = "build-log-part";

}  // namespace

// The column is as wide as the window's inside: the window's 540 points less its margins (and
// the scroll bar, which the scroll area keeps clear of).
void dialog_column(Ui& ui, ManagerApp& app, DialogKind kind) { build_log_view(ui, app, kind); }

// The dialog scrolls on its own when the window cannot show it whole; the build log section
// stands below that scroll area, not inside it, so that its own scroll area, which keeps the
// newest line in view while a build adds lines, needs no outer one scrolled first. The dialog
// takes at most 70 % of the screen's height and what the window may take below its title bar,
// less the room the log took in the last frame.
void build_log_view(Ui& ui, ManagerApp& app, DialogKind kind) {
  const bool enabled = !app.job.has_value();
  const bool log_shown = kind == DialogKind::CarPack && app.build_log;
  const float spacing = ui.theme().item_spacing.y;
  const float log_room = log_shown ? ui.measured_height(kLogPart) + spacing : 0.0f;
  const float screen = ui.frame().screen_size().y * ui.frame().points_per_pixel();
  const float most = std::max(1.0f, std::min(0.7f * screen, ui.available_height()) - log_room);
  ui.scroll_area("dialog-column", {.max_height = most, .shrink = true, .stick_to_bottom = false}, [&](Ui& column) {
    column.vertical([&](Ui& scope) {
      scope.disabled(!enabled, [&](Ui& dialog) {
        if (kind == DialogKind::CarPack) {
          car_pack_dialog(dialog, enabled, app);
        } else {
          hd_texture_dialog(dialog, enabled, app);
        }
      });
    });
  });
  // Outside the disabled scope: the log opens, closes and scrolls while the build runs.
  if (log_shown) ui.measured(kLogPart, [&](Ui& part) { build_log_section(part, *app.build_log, app.build_log_index); });
}

}  // namespace brenvik::modmanager
