#pragma once
// The views that the frame and the list call besides their own: the Tools menu and the install
// buttons, the dialog column with the build log, and the two dialogs. Each is drawn once a
// frame with the window state on the window's thread and applies what the user asked for within
// that frame.

#include <filesystem>
#include <optional>
#include <string_view>

#include "brenvik/modmanager/app.hpp"

namespace brenvik::modmanager {

namespace toolkit {
class Ui;
}  // namespace toolkit

// The "Tools" menu at the right of the title row; greyed while `idle` is false.
void tools_menu(toolkit::Ui& ui, bool idle, ManagerApp& app);
// "Install folder…" and "Install mod…" beside the "Installed mods" heading; the pickers' choice
// goes to `start_install`.
void install_buttons(toolkit::Ui& ui, ManagerApp& app);

// The open dialog's content in the dialog window: 540 points wide, disabled while a job runs,
// with the build log section under the car pack dialog.
void dialog_column(toolkit::Ui& ui, ManagerApp& app, DialogKind kind);
void build_log_view(toolkit::Ui& ui, ManagerApp& app, DialogKind kind);

void hd_texture_dialog(toolkit::Ui& ui, bool enabled, ManagerApp& app);
void car_pack_dialog(toolkit::Ui& ui, bool enabled, ManagerApp& app);

// "{label}: {path}", or "none" for an unset path, in the dim colour.
void show_path_line(toolkit::Ui& ui, std::string_view label, const std::optional<std::filesystem::path>& path);

}  // namespace brenvik::modmanager
