/*
 * Looks up, checks and serialises the items recorded for a frame. The lookups scan the items in
 * order and return pointers into the registry, which stay valid as long as its item list is left
 * alone. items_outside_view picks the items that stick out of their visible part, and
 * describe_outside turns that list into text. registry_json and parse_registry_json are a pair: a
 * member that one leaves out must be a default that the other restores.
 */
#include "brenvik/modmanager/toolkit/registry.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brenvik::modmanager::toolkit {
namespace {

// Indexed by the integer value of ItemKind in both directions, so a new kind needs its name at the
// same position here. The names are also what the JSON stores, so renaming one makes older dumps
// unreadable.
constexpr std::array<std::string_view, 21> kKindNames = {
    "label",    "button", "checkbox",     "painted_button", "menu_button", "menu",   "selectable",
    "separator", "combo", "section",      "scroll_area",    "frame",       "paint",  "spinner",
    "progress_bar", "link", "window",     "panel",          "modal",       "backdrop", "tooltip",
};

using Json = nlohmann::ordered_json;

Json colour_json(const Colour& c) { return Json::array({c.r, c.g, c.b, c.a}); }

}  // namespace

// A value past the table throws std::out_of_range through at().
std::string_view item_kind_name(ItemKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)); }

std::optional<ItemKind> parse_item_kind(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<ItemKind>(i);
  }
  return std::nullopt;
}

// Compares the whole text and returns the first match, so with duplicates the later items can't be
// reached this way; the overload with a kind narrows the choice.
const Item* Registry::find(std::string_view text) const {
  for (const Item& item : items) {
    if (item.text == text) return &item;
  }
  return nullptr;
}

const Item* Registry::find(ItemKind kind, std::string_view text) const {
  for (const Item& item : items) {
    if (item.kind == kind && item.text == text) return &item;
  }
  return nullptr;
}

// An empty part matches the first item, whatever its text.
const Item* Registry::find_containing(std::string_view part) const {
  for (const Item& item : items) {
    if (item.text.find(part) != std::string::npos) return &item;
  }
  return nullptr;
}

std::vector<const Item*> Registry::all(ItemKind kind) const {
  std::vector<const Item*> found;
  for (const Item& item : items) {
    if (item.kind == kind) found.push_back(&item);
  }
  return found;
}

std::vector<const Item*> items_outside_view(const Registry& registry) {
  // Half a pixel either way: rectangles of text land on fractions of a pixel.
  constexpr float kSlack = 0.5f;
  std::vector<const Item*> outside;
  for (const Item& item : registry.items) {
    // Items with no visible rectangle have nothing to be compared with, and those with no area
    // draw nothing that could stick out.
    if (!item.visible || item.rect.width() <= 0.0f || item.rect.height() <= 0.0f) continue;
    const Rect& v = *item.visible;
    // With a visible part from x 0 to 100, an item ending at 100.4 passes and one ending at 100.6
    // is reported.
    const bool across = item.rect.min.x < v.min.x - kSlack || item.rect.max.x > v.max.x + kSlack;
    const bool down = item.rect.min.y < v.min.y - kSlack || item.rect.max.y > v.max.y + kSlack;
    // Running over the top or bottom is normal for an item that scrolls, so that is forgiven;
    // running over the sides is reported either way.
    if (across || (down && !item.scrolls)) outside.push_back(&item);
  }
  return outside;
}

// Dereferences visible without a check, so the items must have one, as those from
// items_outside_view do. Each item gives one line ending in a newline, with its text cut to 200
// bytes; an empty list gives an empty string.
std::string describe_outside(const std::vector<const Item*>& items) {
  std::string text;
  for (const Item* item : items) {
    const Rect& r = item->rect;
    const Rect& v = *item->visible;
    text += fmt::format("{} {} \"{}\" at x {}..{} y {}..{} outside the visible x {}..{} y {}..{}\n", item_kind_name(item->kind),
                        item->id, item->text.substr(0, 200), r.min.x, r.max.x, r.min.y, r.max.y, v.min.x, v.max.x, v.min.y,
                        v.max.y);
  }
  return text;
}

std::string registry_json(const Registry& registry) {
  Json items = Json::array();
  for (const Item& item : registry.items) {
    Json entry = {{"kind", item_kind_name(item.kind)},
                  {"id", item.id},
                  {"text", item.text},
                  {"rect", Json::array({item.rect.min.x, item.rect.min.y, item.rect.max.x, item.rect.max.y})},
                  {"enabled", item.enabled}};
    // Tests whether there is a value, not what it is: an unchecked item is written as false, while
    // an item without a check state has no such member.
    if (item.checked) entry["checked"] = *item.checked;
    if (item.colour) entry["colour"] = colour_json(*item.colour);
    if (item.visible) {
      entry["visible"] = Json::array({item.visible->min.x, item.visible->min.y, item.visible->max.x, item.visible->max.y});
    }
    // From here on, members are written just when they differ from false or zero, which keeps the
    // dump short. The parser's defaults have to match.
    if (item.scrolls) entry["scrolls"] = true;
    if (item.cut) entry["cut"] = true;
    if (item.missing_glyphs) entry["missing_glyphs"] = item.missing_glyphs;
    if (item.focused) entry["focused"] = true;
    items.push_back(std::move(entry));
  }
  Json document = {{"frame", registry.frame}, {"items", std::move(items)}};
  // Texts are valid UTF-8 already; a replacement keeps a broken one from failing the dump.
  return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

core::Result<Registry> parse_registry_json(std::string_view text) {
  // With exceptions switched off here, bad syntax comes back as a discarded value, which the next
  // line turns into an error.
  const Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return core::fail("the registry is no JSON object");
  // Missing members, wrong types and short arrays throw a Json::exception in the at() and get()
  // calls below, and the handler turns it into a failed result.
  try {
    Registry registry;
    registry.frame = document.at("frame").get<std::uint64_t>();
    for (const Json& entry : document.at("items")) {
      Item item;
      const auto kind = parse_item_kind(entry.at("kind").get<std::string>());
      // One unknown kind fails the whole document rather than dropping the item.
      if (!kind) return core::fail("unknown item kind {}", entry.at("kind").dump());
      item.kind = *kind;
      item.id = entry.at("id").get<std::string>();
      item.text = entry.at("text").get<std::string>();
      const Json& r = entry.at("rect");
      item.rect = {{r.at(0).get<float>(), r.at(1).get<float>()}, {r.at(2).get<float>(), r.at(3).get<float>()}};
      item.enabled = entry.at("enabled").get<bool>();
      if (entry.contains("checked")) item.checked = entry.at("checked").get<bool>();
      if (entry.contains("colour")) {
        const Json& c = entry.at("colour");
        item.colour = Colour{c.at(0).get<std::uint8_t>(), c.at(1).get<std::uint8_t>(), c.at(2).get<std::uint8_t>(),
                             c.at(3).get<std::uint8_t>()};
      }
      if (entry.contains("visible")) {
        const Json& v = entry.at("visible");
        item.visible = Rect{{v.at(0).get<float>(), v.at(1).get<float>()}, {v.at(2).get<float>(), v.at(3).get<float>()}};
      }
      // These members may be absent, and the defaults stand for what registry_json left out.
      item.scrolls = entry.value("scrolls", false);
      item.cut = entry.value("cut", false);
      item.missing_glyphs = entry.value("missing_glyphs", 0);
      item.focused = entry.value("focused", false);
      registry.items.push_back(std::move(item));
    }
    return registry;
  } catch (const Json::exception& e) {
    return core::fail("reading the registry: {}", e.what());
  }
}

}  // namespace brenvik::modmanager::toolkit
