// The open dialog's column in the dialog window: the dialog, disabled while a job runs, and
// under the car pack dialog the last build's log, which stays usable during the build.

#include <algorithm>

#include "brenvik/modmanager/dialogs/build_log_section.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"
#include "brenvik/modmanager/views.hpp"

namespace brenvik::modmanager {

using toolkit::Ui;

namespace {

// At most 70 % of the screen's height, and no more than the dialog window may take below its
// title bar (the window keeps clear of the title row and the status line).
float column_height(Ui& ui) {
  const float screen = ui.frame().screen_size().y * ui.frame().points_per_pixel();
  return std::min(0.7f * screen, ui.available_height());
}

}  // namespace

// The column is as wide as the window's inside: the window's 540 points less its margins (and
// the scroll bar, which the scroll area keeps clear of).
void dialog_column(Ui& ui, ManagerApp& app, DialogKind kind) {
  ui.scroll_area("dialog-column", {.max_height = column_height(ui), .shrink = true, .stick_to_bottom = false},
                 [&](Ui& column) { build_log_view(column, app, kind); });
}

void build_log_view(Ui& ui, ManagerApp& app, DialogKind kind) {
  const bool enabled = !app.job.has_value();
  ui.vertical([&](Ui& scope) {
    scope.disabled(!enabled, [&](Ui& dialog) {
      if (kind == DialogKind::CarPack) {
        car_pack_dialog(dialog, enabled, app);
      } else {
        hd_texture_dialog(dialog, enabled, app);
      }
    });
  });
  // Outside the disabled scope: the log opens, closes and scrolls while the build runs.
  if (kind == DialogKind::CarPack && app.build_log) build_log_section(ui, *app.build_log, app.build_log_index);
}

}  // namespace brenvik::modmanager
