#pragma once
// The installed-mods panel: the mods that settings.ron turns on, in load order, then the
// installed mods that are off, with the notes box above them. A row records what the user asked
// for; the action runs after the list is drawn, on settings.ron and the mods folder as they are
// then, between two refreshes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "brenvik/modmanager/app.hpp"
#include "brenvik/modmanager/toolkit/text.hpp"

namespace brenvik::modmanager {

namespace toolkit {
class Ui;
}  // namespace toolkit

struct TurnOn {
  std::string id;
};
struct TurnOff {
  std::string id;
};
struct Move {
  std::string id;
  int step = 0;  // -1: load earlier, +1: load later
};
struct RequestDelete {
  std::string id;
  std::string label;
  bool linked = false;
};
using RowAction = std::variant<TurnOn, TurnOff, Move, RequestDelete>;

// The panel, then the action its list recorded.
void show_installed_mods(toolkit::Ui& ui, bool idle, ManagerApp& app);
// The list body; the last action recorded.
std::optional<RowAction> show_mod_list(toolkit::Ui& ui, ManagerApp& app);
std::optional<RowAction> show_mod_row(ManagerApp& app, toolkit::Ui& ui, std::string_view id, bool on,
                                      const toolkit::RichText& status, bool may_move_earlier, bool may_move_later);

// The notes box's "Fix load order": hd-textures turned on first when `add_hd_textures`, then the
// order pass, written between two refreshes.
void fix_load_order(ManagerApp& app, bool add_hd_textures);
void apply_row_action(ManagerApp& app, const RowAction& action);

// 1st, 2nd, 3rd, 4th, 11th, 21st, 112th.
std::string ordinal(std::size_t position);

}  // namespace brenvik::modmanager
