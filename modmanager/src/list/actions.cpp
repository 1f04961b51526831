// What the list's rows and the notes box do: each change rereads settings.ron and the mods
// folder, changes a copy of the `mods` list, writes it only when it differs and rereads again.

#include <algorithm>

#include <fmt/format.h>

#include "overloaded.hpp"
#include "brenvik/modmanager/list.hpp"
#include "brenvik/mods/manage/load_order.hpp"
#include "brenvik/mods/manage/settings_edit.hpp"

namespace brenvik::modmanager {

namespace {

// Refreshes; false (with the refusal on the status line) when settings.ron does not read, so that
// a file the user must mend is never rewritten.
bool reload_and_check(ManagerApp& app) {
  refresh_mod_list(app);
  if (!app.settings_error) return true;
  app.status = StatusLine{true, fmt::format("settings.ron cannot be read, so it is left alone: {}", *app.settings_error)};
  return false;
}

void write_and_reload(ManagerApp& app, const std::vector<std::string>& ids) {
  if (ids != app.active_ids) {
    if (auto written = mods::edit_settings_mods(app.settings_path, ids); !written) {
      app.status = error_status(written.error());
    }
  }
  refresh_mod_list(app);
}

}  // namespace

void apply_row_action(ManagerApp& app, const RowAction& action) {
  if (const auto* request = std::get_if<RequestDelete>(&action)) {
    app.pending_confirm = DeleteMod{request->id, request->label, request->linked};
    return;
  }
  if (!reload_and_check(app)) return;
  std::vector<std::string> ids = app.active_ids;
  std::visit(Overloaded{
                 [&](const TurnOn& on) { mods::turn_on_in_order(ids, on.id, mods::valid_manifests(app.installed)); },
                 [&](const TurnOff& off) { std::erase(ids, off.id); },
                 [&](const Move& move) {
                   const auto found = std::find(ids.begin(), ids.end(), move.id);
                   if (found == ids.end()) return;
                   const auto index = static_cast<std::ptrdiff_t>(found - ids.begin());
                   const std::ptrdiff_t other = index + move.step;
                   if (other < 0 || other >= static_cast<std::ptrdiff_t>(ids.size())) return;
                   std::swap(ids[static_cast<std::size_t>(index)], ids[static_cast<std::size_t>(other)]);
                 },
                 [](const RequestDelete&) {},
             },
             action);
  write_and_reload(app, ids);
}

void fix_load_order(ManagerApp& app, bool add_hd_textures) {
  if (!reload_and_check(app)) return;
  std::vector<std::string> ids = app.active_ids;
  const std::vector<mods::Manifest> manifests = mods::valid_manifests(app.installed);
  if (add_hd_textures) mods::turn_on_in_order(ids, mods::kHdTexturesId, manifests);
  mods::check_load_order(ids, manifests);
  write_and_reload(app, ids);
}

}  // namespace brenvik::modmanager
