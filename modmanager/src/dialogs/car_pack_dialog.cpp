// The GTA V car pack dialog: whether gta5-realistic-cars is built and on, the pack folder, the
// handling sources and the build button. Its choices live in `ManagerApp::car_pack`.

#include <algorithm>

#include <fmt/format.h>

#include "brenvik/modmanager/dialogs/car_pack_build.hpp"
#include "brenvik/modmanager/dialogs/handling_rows.hpp"
#include "brenvik/modmanager/frame.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"
#include "brenvik/modmanager/views.hpp"

namespace brenvik::modmanager {

using toolkit::RichText;
using toolkit::Ui;

namespace {

struct CarPackState {
  const char* text;
  toolkit::Colour colour;
};

CarPackState car_pack_state(bool built, bool active) {
  if (!built) return {"Not built", kDim};
  return active ? CarPackState{"Built and on", kAccent} : CarPackState{"Built, off", kMuted};
}

constexpr std::string_view kCarPackDescription =
    "Turns a GTA V car pack you downloaded (the Mega Realistic Car Pack 4.0, or any pack that replaces GTA V's own "
    "cars) into the gta5-realistic-cars mod: its cars replace the originals and the rest join the traffic. The cars "
    "stay on your computer: they must not be shared.";

}  // namespace

void show_path_line(Ui& ui, std::string_view label, const std::optional<std::filesystem::path>& path) {
  // A path need not be valid text: the label shows U+FFFD for what cannot be shown.
  // Wrapped: a long path breaks onto further lines rather than running past the window's edge.
  ui.wrapped_label(RichText(fmt::format("{}: {}", label, path ? path->string() : "none")).with_colour(kDim));
}

void car_pack_dialog(Ui& ui, bool enabled, ManagerApp& app) {
  ui.disabled(!enabled, [&](Ui& dialog) {
    const bool built = mods_folder_holds_folder(app.mods_dir, kGta5CarsId);
    const bool active = std::find(app.active_ids.begin(), app.active_ids.end(), kGta5CarsId) != app.active_ids.end();
    const CarPackState state = car_pack_state(built, active);
    dialog.label(RichText(state.text).with_colour(state.colour));
    dialog.wrapped_label(RichText(kCarPackDescription).with_colour(kMuted));
    dialog.space(6.0f);
    if (dialog.button(button_text("Choose the pack's folder\u2026", kButtonTextSize),
                      {.hover = "The folder with stream/ (the .yft and .ytd files), or stream itself", .min_size = {}})
            .clicked) {
      choose_pack_folder(dialog.platform(), app);
    }
    show_path_line(dialog, "Pack", app.car_pack.pack_dir);
    dialog.space(4.0f);
    dialog.row({}, [&](Ui& row) { gta_data_row(row, app.car_pack.gta_data_dir); });
    show_path_line(dialog, "GTA V data", app.car_pack.gta_data_dir);
    dialog.row({}, [&](Ui& row) { handling_csv_row(row, app.car_pack.handling_csv); });
    show_path_line(dialog, "Own handling", app.car_pack.handling_csv);
    dialog.row({}, [&](Ui& row) { gta_handling_row(row, app.car_pack.gta_handling); });
    dialog.space(6.0f);
    const auto build = dialog.button(
        button_text(built ? "Rebuild the mod" : "Build the mod", kButtonTextSize).with_colour(kAccent),
        {.hover = {}, .min_size = {}, .small = false, .enabled = app.car_pack.pack_dir.has_value()});
    if (build.clicked) start_car_pack_build(app);
  });
}

}  // namespace brenvik::modmanager
