// The installed-mods panel: its heading with the install buttons, the notes box about the load
// order, the settings error and the scrolling list, then the action a row recorded.

#include <fmt/format.h>

#include "brenvik/core/text.hpp"
#include "brenvik/modmanager/list.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"
#include "brenvik/modmanager/views.hpp"
#include "brenvik/mods/manage/load_order.hpp"

namespace brenvik::modmanager {

using toolkit::Direction;
using toolkit::RichText;
using toolkit::Ui;

namespace {

std::string upper_first(std::string_view note) {
  std::string text(note);
  // Changes an ASCII lower-case letter only: "hd textures" becomes "Hd textures", while an empty
  // note or one that starts with a digit, a capital or a UTF-8 byte stays as it is.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

void notes_box(Ui& ui, ManagerApp& app, const mods::LoadOrderState& state) {
  // A note offers the fix when the HD textures are installed and the import when they are not.
  // needs_fix offers the fix by itself, so a note without the textures plus needs_fix shows both
  // buttons.
  const bool fix = (state.note && state.hd_textures_installed) || state.needs_fix;
  const bool import = state.note && !state.hd_textures_installed;
  ui.framed({.margin = 8.0f, .stroke_width = 1.0f, .stroke = kError, .fill = kError.with_alpha(kNotesFillAlpha)}, [&](Ui& box) {
    box.row({.direction = Direction::left_to_right}, [&](Ui& row) {
      row.label(RichText(state.note ? upper_first(*state.note) : "A mod comes before a mod it needs.").with_colour(kError));
      row.row({.direction = Direction::right_to_left, .centred = true}, [&](Ui& right) {
        if (fix && right.button(button_text("Fix load order", kButtonTextSize).with_colour(kAccent)).clicked) {
          // The textures are turned on only when the note asked for them and they are installed;
          // with needs_fix alone just the order is checked. This refreshes app while the panel
          // draws: state is a local of the caller and stays intact, and the list drawn further
          // down shows the new order.
          fix_load_order(app, state.note && state.hd_textures_installed);
        }
        if (import && right.button(button_text("Import it\u2026", kButtonTextSize)).clicked) {
          app.open_dialog = DialogKind::HdTextures;
        }
      });
    });
  });
}

}  // namespace

void show_installed_mods(Ui& ui, bool idle, ManagerApp& app) {
  std::optional<RowAction> action;
  ui.disabled(!idle, [&](Ui& panel) {
    panel.space(6.0f);
    panel.row({.direction = Direction::left_to_right}, [&](Ui& heading) {
      section_heading(heading, "Installed mods");
      heading.row({.direction = Direction::right_to_left, .centred = true}, [&](Ui& right) { install_buttons(right, app); });
    });
    // Worked out anew at each draw, so the box goes away by itself once a refresh brings a good
    // order.
    mods::LoadOrderState state = mods::load_order_state(app.active_ids, app.installed, app.mods_dir);
    // With the flag cleared, a note leads to the import button instead of a fix.
    if (app.mods_dir.empty()) state.hd_textures_installed = false;  // not a folder of the working folder
    if (state.shows_notes()) {
      panel.space(4.0f);
      notes_box(panel, app, state);
    }
    if (app.settings_error) {
      panel.wrapped_label(
          RichText(cut_for_display(
                       fmt::format("settings.ron cannot be read; nothing is changed until it can: {}", *app.settings_error)))
              .with_colour(kError));
    }
    panel.space(6.0f);
    panel.scroll_area("list", {}, [&](Ui& list) { action = show_mod_list(list, app); });
  });
  // Run after drawing, since applying an action refreshes the lists that the rows hold references
  // into. It also rereads settings.ron and refuses if that fails, so a click made below the error
  // text changes nothing.
  if (action) apply_row_action(app, *action);
}

}  // namespace brenvik::modmanager
