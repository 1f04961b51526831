// The install, delete and HD texture import jobs: their starts on the window's thread and their
// bodies on the job's thread.

#include <system_error>

#include <fmt/format.h>

#include "brenvik/modmanager/jobs.hpp"
#include "brenvik/mods/import/texture_pack.hpp"
#include "brenvik/mods/manage/delete.hpp"
#include "brenvik/mods/manage/load_order.hpp"
#include "brenvik/mods/manage/pcsx2.hpp"

namespace brenvik::modmanager {

namespace fs = std::filesystem;

namespace {

// Anything at all at the path, a file or a dangling link included.
bool anything_at(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present. The error code overload keeps a failed look from throwing; ec itself is not read.
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

void start_install(ManagerApp& app, const fs::path& source) {
  auto plan = mods::prepare_install(source);
  if (!plan) {
    app.status = error_status(plan.error());
    return;
  }
  // A reference into the plan, not a copy: both checks below must read it before the plan is moved
  // away.
  const std::string& id = plan->manifest.id;
  // An installed mod of that id, or anything else under its name, waits for the user's yes.
  if (installed_manifest(app, id) || (!app.mods_dir.empty() && anything_at(app.mods_dir / id))) {
    app.pending_confirm = ReplaceInstall{std::move(*plan)};
    return;
  }
  // Nothing stands under that name here, so the job starts at once with replace off.
  spawn_job(app, std::move(*plan), false);
}

void spawn_job(ManagerApp& app, mods::InstallPlan plan, bool replace) {
  std::string label = fmt::format("Installing {} {}\u2026", plan.manifest.name, plan.manifest.version.to_string());
  // The body runs on another thread, so it holds its own plan, folder and flag and never touches
  // app. The label above is built first because the plan is moved here.
  start_job(app, std::move(label), [plan = std::move(plan), mods_dir = app.mods_dir, replace] {
    return run_install_job(plan, mods_dir, replace);
  });
}

void spawn_delete(ManagerApp& app, std::string id) {
  std::string label = fmt::format("Deleting {}\u2026", id);
  start_job(app, std::move(label), [mods_dir = app.mods_dir, id = std::move(id)] { return run_delete_job(mods_dir, id); });
}

void spawn_hd_import(ManagerApp& app, const fs::path& pack) {
  std::error_code ec;
  // A folder is passed through link_pcsx2_replacements, any other path is used as it stands. This
  // runs before the job starts, so the label names the path the job will really read.
  const fs::path source = fs::is_directory(pack, ec) ? mods::link_pcsx2_replacements(pack) : pack;
  const HdImportMode mode =
      mods_folder_holds_folder(app.mods_dir, mods::kHdTexturesId) ? HdImportMode::over : HdImportMode::fresh;
  std::string label = fmt::format("Importing the HD texture pack from {}\u2026", source.string());
  // The mode and the copy choice are fixed when the job starts; a later change in the dialog does
  // not reach it.
  start_job(app, std::move(label), [mods_dir = app.mods_dir, source, mode, copy = app.hd_dialog.copy_files] {
    return run_hd_import_job(mods_dir, source, mode, copy);
  });
}

core::Result<JobOutcome> run_install_job(mods::InstallPlan plan, fs::path mods_dir, bool replace) {
  // Copied first, because install_mod takes the plan over and the outcome still has to name the
  // mod.
  std::string id = plan.manifest.id;
  auto installed = mods::install_mod(std::move(plan), std::move(mods_dir), replace);
  if (!installed) return std::unexpected(std::move(installed).error());
  // The flag is true for a first install and false for a replacement.
  return Installed{std::move(id), !replace};
}

core::Result<JobOutcome> run_delete_job(fs::path mods_dir, std::string id) {
  // The id is passed without a move, since the outcome below still needs it.
  auto deleted = mods::delete_mod_folder(std::move(mods_dir), id);
  if (!deleted) return std::unexpected(std::move(deleted).error());
  return Deleted{std::move(id)};
}

core::Result<JobOutcome> run_hd_import_job(fs::path mods_dir, fs::path pack, HdImportMode mode, bool copy_files) {
  auto imported = mode == HdImportMode::over
                      ? mods::import_pcsx2_over(mods_dir, mods::kHdTexturesId, pack, copy_files)
                      : mods::import_pcsx2_new(mods_dir, mods::kHdTexturesId, pack, copy_files);
  if (!imported) return std::unexpected(std::move(imported).error());
  return HdImported{imported->textures};
}

}  // namespace brenvik::modmanager
