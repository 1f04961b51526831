// The list body: the mods that settings.ron turns on, in its order, then the installed mods that
// are off; one framed row each.

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brenvik/modmanager/list.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"
#include "brenvik/mods/manage/load_order.hpp"

namespace brenvik::modmanager {

using toolkit::Colour;
using toolkit::Direction;
using toolkit::RichText;
using toolkit::TextStyle;
using toolkit::Ui;

namespace {

constexpr Colour kRowStroke{54, 60, 74};

// Shared by arrow_button and the room show_mod_row keeps for the arrows; the two must agree, or
// long names would run into the buttons.
constexpr float kArrowWidth = 30.0f;

// An arrow button: a filled triangle, up for "Load earlier", down for "Load later".
bool arrow_button(Ui& ui, std::string_view name, bool up, bool enabled) {
  const auto paint = [&](toolkit::Painter& painter, const toolkit::Rect& rect, const toolkit::ButtonLook& look) {
    const float px = 1.0f / ui.frame().points_per_pixel();
    const toolkit::Vec2 c = rect.centre();
    const float half_base = 6.0f * px;
    // Y grows downwards: the "up" triangle has its base 4.5 px below the centre and its apex 4.5
    // px above, and "down" mirrors this.
    const float base_y = c.y + (up ? 4.5f : -4.5f) * px;
    const float apex_y = c.y + (up ? -4.5f : 4.5f) * px;
    const Colour colour = look.enabled ? look.foreground : kDim.with_alpha(128);
    painter.fill_triangle({c.x - half_base, base_y}, {c.x + half_base, base_y}, {c.x, apex_y}, colour);
  };
  return ui.painted_button(name, {.hover = name, .min_size = {kArrowWidth, 26.0f}, .enabled = enabled}, paint).clicked;
}

// Joins just the parts that exist, for example "By Ann, Bo  ·  Needs base". With neither authors
// nor dependencies it gives an empty text, so the caller checks for that first.
std::string by_needs_line(const mods::Manifest& manifest) {
  std::vector<std::string> parts;
  if (!manifest.authors.empty()) parts.push_back(fmt::format("By {}", fmt::join(manifest.authors, ", ")));
  if (!manifest.dependencies.empty()) {
    std::vector<std::string_view> ids;
    for (const auto& dependency : manifest.dependencies) ids.push_back(dependency.id);
    parts.push_back(fmt::format("Needs {}", fmt::join(ids, ", ")));
  }
  return fmt::format("{}", fmt::join(parts, "  \u00b7  "));
}

// The first entry for the id, or null when the mod was not refused. The pointer leads into
// app.resolved and must not be kept across a refresh.
const mods::DisabledMod* turned_off(const ManagerApp& app, std::string_view id) {
  for (const auto& disabled : app.resolved.disabled) {
    if (disabled.id == id) return &disabled;
  }
  return nullptr;
}

}  // namespace

std::string ordinal(std::size_t position) {
  const std::size_t tens = position % 100;
  const char* suffix = "th";
  // 11, 12 and 13 keep "th" in every hundred: 112 leaves 12 and gives "112th", while 121 leaves
  // 21, whose last digit gives "121st".
  if (tens < 11 || tens > 13) {
    switch (position % 10) {
      case 1: suffix = "st"; break;
      case 2: suffix = "nd"; break;
      case 3: suffix = "rd"; break;
      default: break;
    }
  }
  return fmt::format("{}{}", position, suffix);
}

std::optional<RowAction> show_mod_row(ManagerApp& app, Ui& ui, std::string_view id, bool on, const RichText& status,
                                      bool may_move_earlier, bool may_move_later) {
  // Two separate questions: an installed mod with a broken manifest has no manifest to show but
  // can still be deleted, and an id that only settings.ron names has neither, so its row shows the
  // id as the name and no Delete button.
  const bool installed = find_installed(app, id) != nullptr;
  const mods::Manifest* manifest = installed_manifest(app, id);
  std::optional<RowAction> action;
  const std::string name = manifest ? manifest->name : std::string(id);
  ui.framed({.margin = 10.0f, .stroke_width = 1.0f, .stroke = kRowStroke, .fill = on ? std::optional(kOnRowFill) : std::nullopt},
            [&](Ui& frame) {
              frame.row({.direction = Direction::left_to_right}, [&](Ui& top) {
                // A copy for the check box to flip. The real state changes only when the caller
                // applies the recorded action.
                bool ticked = on;
                if (top.checkbox(ticked, {}, on ? "Turn off" : "Turn on").changed) {
                  action = ticked ? RowAction(TurnOn{std::string(id)}) : RowAction(TurnOff{std::string(id)});
                }
                // The name, version and id leave room for the buttons at the right end: a long
                // one ends with "…" before them.
                const float spacing = top.theme().item_spacing.x;
                // Must match the buttons drawn below: Delete only when installed, the arrows only
                // when on. With a spacing of 8, the arrows take 2 * (30 + 8) = 76.
                const float buttons = (installed ? top.button_width(button_text("Delete", kButtonTextSize)) + spacing : 0.0f) +
                                      (on ? 2.0f * (kArrowWidth + spacing) : 0.0f);
                top.row({.direction = Direction::left_to_right, .keep_right = buttons}, [&](Ui& texts) {
                  texts.label(RichText(cut_for_display(name)).with_strong().with_colour(on ? kBright : kMuted));
                  if (manifest) texts.label(RichText(cut_for_display(manifest->version.to_string())).with_colour(kDim));
                  texts.label(RichText(cut_for_display(id)).with_style(TextStyle::small).with_colour(kDim));
                });
                // Laid out from the right, so the first button drawn stands outermost: on screen
                // the order is "Load earlier", "Load later", Delete.
                top.row({.direction = Direction::right_to_left, .centred = true}, [&](Ui& right) {
                  if (installed && right.button(button_text("Delete", kButtonTextSize)).clicked) {
                    // Only hd-textures can be a link to a pack that stays; no other folder is looked at.
                    const bool linked = id == mods::kHdTexturesId && hd_textures_link_target(app.mods_dir).has_value();
                    action = RequestDelete{std::string(id), name, linked};
                  }
                  if (on) {
                    // The step is added to the mod's index in the list: +1 swaps it with the next
                    // mod, -1 with the one before.
                    if (arrow_button(right, "Load later", false, may_move_later)) action = Move{std::string(id), +1};
                    if (arrow_button(right, "Load earlier", true, may_move_earlier)) action = Move{std::string(id), -1};
                  }
                });
              });
              if (manifest && manifest->description) {
                frame.wrapped_label(RichText(cut_for_display(*manifest->description)).with_style(TextStyle::small).with_colour(kMuted));
              }
              if (manifest && (!manifest->authors.empty() || !manifest->dependencies.empty())) {
                frame.wrapped_label(RichText(cut_for_display(by_needs_line(*manifest))).with_style(TextStyle::small).with_colour(kDim));
              }
              frame.wrapped_label(status);
            });
  ui.space(4.0f);
  return action;
}

std::optional<RowAction> show_mod_list(Ui& ui, ManagerApp& app) {
  if (app.active_ids.empty() && app.installed.empty()) {
    ui.label(RichText("No mods installed: the game runs as the original, ostraveed.").with_colour(kDim));
    return std::nullopt;
  }
  // The keyboard starts in the list, on the first row's check box.
  ui.focus_starts_here();
  std::optional<RowAction> action;
  // A row without a click returns nothing, which must not wipe the action an earlier row recorded.
  const auto keep = [&](std::optional<RowAction> recorded) {
    if (recorded) action = std::move(recorded);
  };
  // The rows read the state while they draw; an action runs only after the whole list.
  const std::size_t count = app.active_ids.size();
  // Counts from 1, so that n is also the place shown to the user: n = 1 reads entry 0 and shows
  // "1st".
  for (std::size_t n = 1; n <= count; ++n) {
    const std::string id = app.active_ids[n - 1];
    RichText status;
    // Being listed in settings.ron is not enough: a mod the resolver disabled shows its reason
    // instead of a place.
    if (const mods::DisabledMod* off = turned_off(app, id)) {
      status = RichText(cut_for_display(fmt::format("Not loaded: {}", mods::mod_error_text(off->reason)))).with_colour(kError);
    } else {
      status = RichText(fmt::format("On \u00b7 loads {}", ordinal(n))).with_colour(kAccent);
    }
    // The place is part of the widget id, because settings.ron may name a mod twice: "base#1" and
    // "base#3" stay separate controls.
    ui.with_id(fmt::format("{}#{}", id, n), [&](Ui& row) {
      // The first row cannot move earlier nor the last one later; a single row has both arrows
      // disabled.
      row.near_view("row", [&](Ui& block) { keep(show_mod_row(app, block, id, true, status, n > 1, n < count)); });
    });
  }
  std::vector<std::string> off_ids;
  // Collects what is installed but not named in settings.ron; a mod that is named there has its
  // row above even when it was not loaded.
  for (const auto& entry : app.installed) {
    if (std::find(app.active_ids.begin(), app.active_ids.end(), entry.name) == app.active_ids.end()) {
      off_ids.push_back(entry.name);
    }
  }
  // The subheading only parts two groups, so it is left out when either is empty.
  if (!app.active_ids.empty() && !off_ids.empty()) {
    ui.space(10.0f);
    ui.label(button_text("Off", 14.0f).with_colour(kDim));
  }
  for (const std::string& id : off_ids) {
    const mods::InstalledMod* entry = find_installed(app, id);
    // The manifest field holds either a manifest or the text of its error; the text marks the mod
    // as broken.
    const auto* error = entry ? std::get_if<std::string>(&entry->manifest) : nullptr;
    const RichText status = error ? RichText(fmt::format("Broken: {}", cut_for_display(*error))).with_colour(kError)
                                  : RichText("Off").with_colour(kDim);
    ui.with_id(id, [&](Ui& row) {
      // Mods that are off have no place in the order, so show_mod_row draws no arrows for them and
      // the two move flags go unread.
      row.near_view("row", [&](Ui& block) { keep(show_mod_row(app, block, id, false, status, false, false)); });
    });
  }
  return action;
}

}  // namespace brenvik::modmanager
