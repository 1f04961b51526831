// The Tools menu at the right of the title row: the two dialogs and "Refresh the list".

#include "brenvik/modmanager/palette.hpp"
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

}  // namespace brenvik::modmanager
