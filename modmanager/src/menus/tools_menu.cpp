// The window's entry points that belong to no one mod: the Tools menu of the title row and the
// two install buttons beside the "Installed mods" heading.

#include "brenvik/modmanager/jobs.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/modmanager/toolkit/platform.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"
#include "brenvik/modmanager/views.hpp"

namespace brenvik::modmanager {

using toolkit::Ui;

namespace {

void tools_menu_entries(Ui& menu, ManagerApp& app) {
  menu.set_min_width(260.0f);
  if (menu.button("HD texture pack (PCSX2)\u2026").clicked) {
    app.open_dialog = DialogKind::HdTextures;
    menu.close_menu();
  }
  if (menu.button("GTA V car pack\u2026").clicked) {
    app.open_dialog = DialogKind::CarPack;
    menu.close_menu();
  }
  menu.separator(6.0f);
  if (menu.button("Refresh the list").clicked) {
    // Cleared first, so that an error of this refresh itself (a mods folder that cannot be
    // listed) stays on the status line.
    app.status.reset();
    refresh_mod_list(app);
    menu.close_menu();
  }
}

}  // namespace

void tools_menu(Ui& ui, bool idle, ManagerApp& app) {
  ui.disabled(!idle, [&](Ui& scope) {
    scope.menu_button(button_text("Tools", kButtonTextSize), [&](Ui& menu) { tools_menu_entries(menu, app); });
  });
}

void install_buttons(Ui& ui, ManagerApp& app) {
  if (ui.button(button_text("Install folder\u2026", kButtonTextSize),
                {.hover = "A mod's folder (it holds a mod.ron)", .min_size = {}})
          .clicked) {
    if (auto folder = ui.platform().pick_folder("Install a mod's folder")) start_install(app, *folder);
  }
  if (ui.button(button_text("Install mod\u2026", kButtonTextSize), {.hover = "A mod as a .zip", .min_size = {}}).clicked) {
    if (auto archive = ui.platform().pick_file("Install a mod", {"Mod archive", {"zip"}})) start_install(app, *archive);
  }
}

}  // namespace brenvik::modmanager
