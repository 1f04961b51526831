// The two install buttons beside the "Installed mods" heading: a picker each, whose choice goes
// to the install start, which decides whether it holds a mod.

#include "brenvik/modmanager/jobs.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/modmanager/toolkit/platform.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"
#include "brenvik/modmanager/views.hpp"

namespace brenvik::modmanager {

using toolkit::Ui;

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
