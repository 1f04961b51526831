// The window state: the settings file's place, the first state and the refresh that rereads
// settings.ron and the mods folder into it.

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "brenvik/assets/disc/locate.hpp"
#include "brenvik/modmanager/app.hpp"
#include "brenvik/mods/lib/settings.hpp"
#include "brenvik/mods/manage/leftovers.hpp"

namespace brenvik::modmanager {

namespace fs = std::filesystem;

StatusLine error_status(const core::Error& error) { return StatusLine{true, error.full()}; }
StatusLine result_status(std::string text) { return StatusLine{false, std::move(text)}; }

fs::path find_settings_path(const std::optional<fs::path>& program_folder) {
  if (const char* dir = std::getenv("BRENVIK_CONFIG_DIR")) return fs::path(dir) / "settings.ron";
  if (program_folder) {
    std::error_code ec;
    const fs::path beside = *program_folder / "config";
    if (fs::is_directory(beside, ec)) return beside / "settings.ron";
  }
  return fs::path("config") / "settings.ron";
}

ManagerApp new_manager_app(toolkit::Platform& platform, toolkit::Waker waker, fs::path settings_path,
                           std::vector<fs::path> pcsx2_folders) {
  ManagerApp app;
  app.platform = &platform;
  app.waker = std::move(waker);
  app.settings_path = std::move(settings_path);
  app.hd_dialog.pcsx2_folders = std::move(pcsx2_folders);
  refresh_mod_list(app);
  // What an install stopped by closing the window left in the mods folder goes before the list
  // is shown.
  if (!app.mods_dir.empty()) {
    std::vector<core::Error> uncleared = mods::clear_leftovers(app.mods_dir);
    refresh_mod_list(app);
    if (!uncleared.empty())
      app.status = error_status(core::Error(fmt::format("clearing what an earlier run left: {}", uncleared.front().full())));
  }
  return app;
}

namespace {

// The default mods folder; when none can be named the state has no mods folder and the status
// says why (every job start then refuses with it).
fs::path default_mods_dir_or_status(ManagerApp& app) {
  auto dir = mods::default_mods_dir();
  if (dir) return *dir;
  app.status = error_status(dir.error());
  return {};
}

}  // namespace

void refresh_mod_list(ManagerApp& app) {
  auto settings = mods::load_mod_settings(app.settings_path);
  if (!settings) {
    app.settings_error = settings.error().full();
    app.active_ids.clear();
    app.mods_dir = default_mods_dir_or_status(app);
  } else {
    app.settings_error.reset();
    app.active_ids = std::move(settings->mods);
    app.mods_dir = settings->mods_dir ? assets::expand_home_dir(*settings->mods_dir) : default_mods_dir_or_status(app);
  }
  if (app.mods_dir.empty()) {
    app.installed.clear();
  } else if (auto listed = mods::list_installed_mods(app.mods_dir)) {
    app.installed = std::move(*listed);
  } else {
    app.installed.clear();
    app.status = error_status(listed.error());
  }
  app.resolved = app.mods_dir.empty() ? mods::ActiveMods{} : mods::resolve_active_mods(app.mods_dir, app.active_ids);
}

const mods::InstalledMod* find_installed(const ManagerApp& app, std::string_view id) {
  for (const auto& entry : app.installed) {
    if (entry.name == id) return &entry;
  }
  return nullptr;
}

const mods::Manifest* installed_manifest(const ManagerApp& app, std::string_view id) {
  const mods::InstalledMod* entry = find_installed(app, id);
  return entry ? std::get_if<mods::Manifest>(&entry->manifest) : nullptr;
}

bool mods_folder_holds_folder(const fs::path& mods_dir, std::string_view name) {
  if (mods_dir.empty()) return false;
  std::error_code ec;
  return fs::is_directory(mods_dir / name, ec);
}

std::optional<fs::path> hd_textures_link_target(const fs::path& mods_dir) {
  if (mods_dir.empty()) return std::nullopt;
  const fs::path link = mods_dir / "hd-textures" / "textures";
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  // A relative target names a place from the link's own folder, not from the working folder.
  if (target.is_relative()) target = link.parent_path() / target;
  return target;
}

}  // namespace brenvik::modmanager
