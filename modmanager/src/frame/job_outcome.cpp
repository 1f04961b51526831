// What a finished job's message does: an error goes to the status line; a success refreshes the
// list, changes the `mods` list of settings.ron where the outcome calls for it and says what
// was done.

#include <algorithm>

#include <fmt/format.h>

#include "overloaded.hpp"
#include "brenvik/modmanager/frame.hpp"
#include "brenvik/mods/manage/load_order.hpp"
#include "brenvik/mods/manage/settings_edit.hpp"

namespace brenvik::modmanager {

namespace {

bool listed(const ManagerApp& app, std::string_view id) {
  return std::find(app.active_ids.begin(), app.active_ids.end(), id) != app.active_ids.end();
}

}  // namespace

void update_active_list(ManagerApp& app, std::span<const ListChange> changes) {
  refresh_mod_list(app);
  if (app.settings_error) return;
  std::vector<std::string> ids = app.active_ids;
  const std::vector<mods::Manifest> manifests = mods::valid_manifests(app.installed);
  for (const ListChange& change : changes) {
    if (change.kind == ListChange::Kind::turn_on) {
      mods::turn_on_in_order(ids, change.id, manifests);
    } else {
      std::erase(ids, change.id);
    }
  }
  if (ids != app.active_ids) {
    // A failed edit leaves settings.ron as it was; the refresh shows what the file holds, and
    // the outcome's own text goes to the status line all the same.
    (void)mods::edit_settings_mods(app.settings_path, ids);
  }
  refresh_mod_list(app);
}

std::string outcome_text(const ManagerApp& app, const JobOutcome& outcome, bool generated_materials) {
  return std::visit(
      Overloaded{
          [&](const Installed& installed) {
            const mods::Manifest* manifest = installed_manifest(app, installed.id);
            const std::string name =
                manifest ? fmt::format("{} {}", manifest->name, manifest->version.to_string()) : installed.id;
            return fmt::format("Installed {} ({}).", name, listed(app, installed.id) ? "on" : "off");
          },
          [&](const HdImported& imported) {
            return fmt::format(
                "Imported the HD texture pack ({} textures){}. The game converts its textures on its next start, "
                "which takes a while once.",
                imported.textures, generated_materials ? ", the generated materials load after it" : "");
          },
          [&](const Deleted& deleted) { return fmt::format("Deleted {}.", deleted.id); },
          [&](const CarPackBuilt& built) {
            const std::string failed =
                built.failed == 0 ? std::string() : fmt::format(", {} failed (see the log)", built.failed);
            return fmt::format(
                "Built the GTA V car pack: {} cars{}. The game compiles them on its next start, which takes a few "
                "minutes once.",
                built.cars, failed);
          },
      },
      outcome);
}

void handle_job_message(ManagerApp& app, core::Result<JobOutcome> message) {
  if (!message) {
    // A failed job may have changed the mods folder all the same: the list shows what is there.
    refresh_mod_list(app);
    app.status = error_status(message.error());
    return;
  }
  bool generated_materials = false;
  std::visit(Overloaded{
                 [&](const Installed& installed) {
                   if (installed.fresh) {
                     const ListChange change{ListChange::Kind::turn_on, installed.id};
                     update_active_list(app, std::span(&change, 1));
                   } else {
                     refresh_mod_list(app);
                   }
                 },
                 [&](const HdImported&) {
                   refresh_mod_list(app);
                   generated_materials = installed_manifest(app, mods::kGeneratedMaterialsId) != nullptr;
                   std::vector<ListChange> changes{{ListChange::Kind::turn_on, std::string(mods::kHdTexturesId)}};
                   if (generated_materials) {
                     changes.push_back({ListChange::Kind::turn_on, std::string(mods::kGeneratedMaterialsId)});
                   }
                   update_active_list(app, changes);
                 },
                 [&](const Deleted& deleted) {
                   const ListChange change{ListChange::Kind::remove, deleted.id};
                   update_active_list(app, std::span(&change, 1));
                 },
                 [&](const CarPackBuilt&) {
                   const ListChange change{ListChange::Kind::turn_on, std::string(kGta5CarsId)};
                   update_active_list(app, std::span(&change, 1));
                 },
             },
             *message);
  app.status = result_status(outcome_text(app, *message, generated_materials));
}

}  // namespace brenvik::modmanager
