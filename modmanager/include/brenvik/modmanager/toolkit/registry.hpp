#pragma once
// The item registry: every control, text and painted shape of one frame, in drawing order, so
// that tests find controls by their text and probe what was drawn where. The window program can
// write it after each frame (frame number first) for tests that drive a real window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/modmanager/toolkit/geometry.hpp"

namespace brenvik::modmanager::toolkit {

enum class ItemKind : std::uint8_t {
  label,
  button,
  checkbox,
  painted_button,
  menu_button,
  menu,
  selectable,
  separator,
  combo,
  section,
  scroll_area,
  frame,
  paint,
  spinner,
  progress_bar,
  link,
  window,
  panel,
  modal,
  backdrop,
  tooltip,
};

std::string_view item_kind_name(ItemKind kind);
std::optional<ItemKind> parse_item_kind(std::string_view name);

struct Item {
  ItemKind kind = ItemKind::label;
  std::string id;    // the scope ids above the item and its own, joined by "/"
  std::string text;  // as given, invalid UTF-8 already replaced by U+FFFD
  Rect rect;
  bool enabled = true;
  std::optional<bool> checked;   // check boxes, selected entries, open sections
  std::optional<Colour> colour;  // the text colour, or the fill of painted shapes and frames
  // What the screen shows of the window the item is drawn in (its clip rectangle on the screen;
  // the screen itself for windows, panels and pop-ups); none for an item of a window that is
  // hidden while it measures itself.
  std::optional<Rect> visible;
  bool scrolls = false;  // in a scroll area's content, which may lie above or below its view
  bool cut = false;      // a label too wide for its place, drawn shortened to end with "…"
  int missing_glyphs = 0;  // characters of the text drawn as U+FFFD
  bool focused = false;    // the control the keyboard acts on
};

struct Registry {
  std::uint64_t frame = 0;
  std::vector<Item> items;

  // The first item whose text is `text` (of `kind`, when given); null when there is none.
  const Item* find(std::string_view text) const;
  const Item* find(ItemKind kind, std::string_view text) const;
  // The first item whose text holds `part`.
  const Item* find_containing(std::string_view part) const;
  std::vector<const Item*> all(ItemKind kind) const;
};

// The items that stick out of the visible rectangle of their window: across anywhere, and up or
// down outside a scroll area's content. Items without area are not drawn and never count.
std::vector<const Item*> items_outside_view(const Registry& registry);
// One line per such item: its kind, id, text, rectangle and the visible rectangle.
std::string describe_outside(const std::vector<const Item*>& items);

// A JSON document: {"frame": N, "items": [...]}, the frame number first.
std::string registry_json(const Registry& registry);
core::Result<Registry> parse_registry_json(std::string_view text);

}  // namespace brenvik::modmanager::toolkit
