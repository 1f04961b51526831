#pragma once
// Background jobs: at most one at a time, each on a new detached thread started by the
// platform, with copies of its inputs and a one-message channel back to the window.

#include <filesystem>
#include <functional>
#include <string>

#include "brenvik/modmanager/app.hpp"

namespace brenvik::modmanager {

// Where a job's body sends its one message. The body runs in a catch-all: an exception becomes
// the job's error, so the window is never left waiting.
using JobBody = std::function<core::Result<JobOutcome>()>;

// The steps every start shares: a channel, a thread through the platform (which wakes the window
// once the message is sent), the status cleared and the job stored. A refused thread sets the
// error "cannot start the job: {}" and stores no job. While `mods_dir` is empty (no mods folder
// could be named) nothing starts and the status shows why.
void start_job(ManagerApp& app, std::string label, JobBody body);

// A folder or .zip chosen by the install buttons: prepared, then installed at once or, when its id
// is already present in the mods folder, left waiting for the user's yes as `ReplaceInstall`.
void start_install(ManagerApp& app, const std::filesystem::path& source);
// The install job: "Installing {} {}…" with the manifest's name and version.
void spawn_job(ManagerApp& app, mods::InstallPlan plan, bool replace);
// The delete job: "Deleting {}…" with the id.
void spawn_delete(ManagerApp& app, std::string id);
// The HD texture import of a folder (resolved to its replacements folder) or a .zip, over an
// installed `hd-textures` folder or as a new mod, copying or linking as `copy_files` says.
void spawn_hd_import(ManagerApp& app, const std::filesystem::path& pack);

enum class HdImportMode : std::uint8_t { fresh, over };

// The bodies: each runs on its job's thread with its own copies.
core::Result<JobOutcome> run_install_job(mods::InstallPlan plan, std::filesystem::path mods_dir, bool replace);
core::Result<JobOutcome> run_delete_job(std::filesystem::path mods_dir, std::string id);
core::Result<JobOutcome> run_hd_import_job(std::filesystem::path mods_dir, std::filesystem::path pack,
                                           HdImportMode mode, bool copy_files);

// Takes the job's message when there is one, without waiting; none while it runs.
std::optional<core::Result<JobOutcome>> poll_job(ManagerJob& job);

}  // namespace brenvik::modmanager
