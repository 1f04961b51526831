// The open dialog's column in the dialog window: the dialog, disabled while a job runs, and
// under the car pack dialog the last build's log, which stays usable during the build.

#include <algorithm>

#include "brenvik/modmanager/dialogs/build_log_section.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"
#include "brenvik/modmanager/views.hpp"

namespace brenvik::modmanager {

using toolkit::Ui;

namespace {

// Room kept under the column for the window's own margin and frame, points.
constexpr float kColumnBottomRoom = 16.0f;
constexpr float kColumnMinHeight = 120.0f;

// At most 70 % of the screen's height, and no more than is left below the column's top: the
// dialog window opens a third of the way down, where a full column would reach past the screen.
float column_height(Ui& ui) {
  const float points = ui.frame().points_per_pixel();
  const float screen = ui.frame().screen_size().y * points;
  const float below = screen - ui.used_rect().min.y * points - kColumnBottomRoom;
  return std::min(0.7f * screen, std::max(kColumnMinHeight, below));
}

}  // namespace

void dialog_column(Ui& ui, ManagerApp& app, DialogKind kind) {
  ui.set_width(540.0f);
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
