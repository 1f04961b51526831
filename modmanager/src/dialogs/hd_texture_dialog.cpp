// The HD texture pack dialog: whether `hd-textures` is installed and on, where a linked pack
// lies, why the pack matters, and the three ways to import it. Everything it shows is worked
// out anew each frame from the mods folder and the last settings read.

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "brenvik/modmanager/dialogs/hd_texture_page.hpp"
#include "brenvik/modmanager/jobs.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/modmanager/toolkit/platform.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"
#include "brenvik/modmanager/views.hpp"
#include "brenvik/mods/manage/load_order.hpp"

namespace brenvik::modmanager {

namespace fs = std::filesystem;
using toolkit::RichText;
using toolkit::TextStyle;
using toolkit::Ui;

namespace {

struct HdState {
  const char* text;
  toolkit::Colour colour;
};

// The folder decides first: a mod that is listed in the settings but has no folder reads "Not
// installed", not "on".
HdState hd_state(bool installed, bool listed) {
  if (!installed) return {"Not installed", kDim};
  return listed ? HdState{"Installed and on", kAccent} : HdState{"Installed, off", kMuted};
}

// Draws nothing when the mod is absent or its textures are not a link, as with copied files.
void hd_link_line(Ui& ui, const fs::path& mods_dir) {
  const auto target = hd_textures_link_target(mods_dir);
  if (!target) return;
  std::error_code ec;
  // A failed check, such as a folder that may not be read, also counts as missing: with an error
  // code `is_directory` returns false instead of throwing.
  const bool missing = !fs::is_directory(*target, ec);
  // Wrapped: a long path breaks onto further lines and " (missing!)" stays in view.
  ui.wrapped_label(RichText(fmt::format("Linked to {}{}", target->string(), missing ? " (missing!)" : ""))
               .with_style(TextStyle::small)
               .with_colour(kDim));
}

// Draws one button with its path below it for each known PCSX2 folder, and nothing when the list
// is empty. The verb comes from the dialog, so that these buttons read like the other import
// buttons, for example "Replace with PCSX2's pack".
void pcsx2_pack_buttons(Ui& ui, ManagerApp& app, std::string_view verb) {
  const std::vector<fs::path>& folders = app.hd_dialog.pcsx2_folders;  // the import leaves it alone
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const fs::path& folder = folders[i];
    // Buttons of one text are told apart by their place in the list.
    ui.with_id(fmt::format("pcsx2-{}", i), [&](Ui& entry) {
      const std::string shown = folder.string();
      if (entry.button(RichText(fmt::format("{} PCSX2's pack", verb)).with_style(TextStyle::button).with_colour(kMuted),
                       {.hover = shown, .min_size = {}})
              .clicked) {
        // The loop goes on after this call and reads the rest of `folders`, so the list must not
        // change during it.
        spawn_hd_import(app, folder);
      }
      entry.wrapped_label(RichText(shown).with_style(TextStyle::small).with_colour(kDim));
    });
  }
}

}  // namespace

// The whole dialog is drawn inside one disabled scope, so a single flag from the caller holds back
// each of the import buttons and the checkbox while a job runs.
void hd_texture_dialog(Ui& ui, bool enabled, ManagerApp& app) {
  ui.disabled(!enabled, [&](Ui& dialog) {
    // Two separate questions: whether the mods folder holds the mod, and whether the `mods` list
    // last read from the settings names it. Either can be true without the other.
    const bool installed = mods_folder_holds_folder(app.mods_dir, mods::kHdTexturesId);
    const bool listed = std::find(app.active_ids.begin(), app.active_ids.end(), mods::kHdTexturesId) != app.active_ids.end();
    // Follows the folder alone: a pack that is installed but off is still replaced, not imported
    // beside it.
    const std::string_view verb = installed ? "Replace with" : "Import";

    const HdState state = hd_state(installed, listed);
    dialog.label(RichText(state.text).with_colour(state.colour));
    hd_link_line(dialog, app.mods_dir);
    dialog.space(6.0f);
    dialog.wrapped_label(
        RichText(fmt::format("The generated materials (relief, roughness and metal maps) are made for the HD textures "
                             "of the PCSX2 HD texture upscale service on {}. Download The Brenvik's pack there, then "
                             "import it: the manager turns it on and loads it before the materials.",
                             kHdPackForum))
            .with_colour(kMuted));
    dialog.link(button_text("Open the download page", kButtonTextSize), kHdPackPage);
    dialog.space(10.0f);

    if (dialog.button(button_text(fmt::format("{} a folder\u2026", verb), kButtonTextSize),
                      {.hover = "The pack's replacements folder (or PCSX2's textures folder)", .min_size = {}})
            .clicked) {
      // An empty result means the picker was cancelled, and no import starts.
      if (auto folder = dialog.platform().pick_folder("The HD pack's folder")) spawn_hd_import(app, *folder);
    }
    if (dialog.button(button_text(fmt::format("{} a .zip\u2026", verb), kButtonTextSize),
                      {.hover = "The pack as downloaded; its textures are extracted", .min_size = {}})
            .clicked) {
      // The archive goes through the same call as a folder; only the path differs.
      if (auto archive = dialog.platform().pick_file("The HD pack's archive", {"Archive", {"zip"}})) {
        spawn_hd_import(app, *archive);
      }
    }
    pcsx2_pack_buttons(dialog, app, verb);
    // Bound directly to the app's state, so the tick outlasts the frame. It is drawn after the
    // import buttons, so a click on one of them in this frame comes before a change made here.
    dialog.checkbox(app.hd_dialog.copy_files, "Copy a folder's files instead of linking to them");
    dialog.wrapped_label(RichText("A link takes no space, but the pack must stay where it is. A .zip is always extracted.")
                             .with_style(TextStyle::small)
                             .with_colour(kDim));
  });
}

}  // namespace brenvik::modmanager
