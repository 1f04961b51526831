#pragma once
// The mod manager's window state. The frame update (frame.hpp) is the only place where it
// changes: every view is called with it on the window's thread, and background jobs get copies
// of what they need and answer through their one-message channel. Nothing of it is saved: each
// start begins from the initial values below and a first refresh.

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/gta5/pack/build_log.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"
#include "brenvik/mods/lib/active_set.hpp"
#include "brenvik/mods/lib/installed_mods.hpp"
#include "brenvik/mods/manage/install.hpp"

namespace brenvik::gta5 {
enum class HandlingChoice : std::uint8_t;  // build_driver.hpp: EveryCar 0, ExtraCars 1, NoCar 2
}  // namespace brenvik::gta5

namespace brenvik::modmanager {

// The one message of the status line: a result (bright) or a failure (error colour). Setting it
// replaces the previous one; nothing queues.
struct StatusLine {
  bool is_error = false;
  std::string text;
  bool operator==(const StatusLine&) const = default;
};

// The action that waits for the user's yes or no.
struct ReplaceInstall {
  mods::InstallPlan plan;  // its id is already present in the mods folder
};
struct DeleteMod {
  std::string id;     // the mod's folder name
  std::string label;  // shown in the question "Delete {}?"
  bool linked = false;  // the folder only links to a pack that stays (hd-textures' textures link)
};
using PendingConfirm = std::variant<ReplaceInstall, DeleteMod>;

enum class DialogKind : std::uint8_t { HdTextures = 0, CarPack = 1 };

// The message of a job that succeeded.
struct Installed {
  std::string id;
  bool fresh = true;  // the install replaced no installed mod
  bool operator==(const Installed&) const = default;
};
struct HdImported {
  std::uint64_t textures = 0;
  bool operator==(const HdImported&) const = default;
};
struct Deleted {
  std::string id;
  bool operator==(const Deleted&) const = default;
};
struct CarPackBuilt {
  std::uint64_t cars = 0;
  std::uint64_t failed = 0;
  bool operator==(const CarPackBuilt&) const = default;
};
using JobOutcome = std::variant<Installed, HdImported, Deleted, CarPackBuilt>;

// The running background job: what it does, for the status row, and the receiving end of its
// one message. The job owns the promise and always fulfils it; a broken promise reads as
// "the job ended without a result".
struct ManagerJob {
  std::string label;
  std::future<core::Result<JobOutcome>> outcomes;
};

// The HD texture pack dialog's state.
struct HdTextureDialog {
  std::vector<std::filesystem::path> pcsx2_folders;  // found once at creation, in search order
  bool copy_files = false;  // "Copy a folder's files instead of linking to them"
};

// The car pack dialog's choices, kept while the window lives. Paths stay as the picker gave them.
struct CarPackDialog {
  std::optional<std::filesystem::path> pack_dir;  // as picked, also when the models lie in stream/
  std::optional<std::filesystem::path> gta_data_dir;
  std::optional<std::filesystem::path> handling_csv;
  gta5::HandlingChoice gta_handling{0};  // EveryCar
};

// Where each display line of the build log lies: an entry with line breaks is one entry (counted
// once in the section's title) shown as several lines. The build log view extends it by the
// entries added since the last frame, and starts it again when the log is replaced.
struct BuildLogIndex {
  const gta5::BuildLog* log = nullptr;  // the log indexed; compared by identity only
  std::size_t entries = 0;              // entries indexed so far
  struct Line {
    std::size_t entry = 0;
    std::size_t begin = 0;  // byte range within the entry
    std::size_t end = 0;
    bool failed = false;  // the entry holds "FAILED": each of its lines shows in the error colour
  };
  std::vector<Line> lines;
};

struct ManagerApp {
  toolkit::Platform* platform = nullptr;  // the pickers, the browser and the job threads
  toolkit::Waker waker;                   // a finished job asks for a frame through it

  std::filesystem::path settings_path;  // fixed for the life of the window
  std::filesystem::path mods_dir;       // set by each refresh; empty while no mods folder can be named
  std::optional<std::string> settings_error;  // why settings.ron did not read at the last refresh
  std::vector<std::string> active_ids;        // settings.ron's `mods`, in file order
  std::vector<mods::InstalledMod> installed;  // the mods folder, sorted by folder name
  mods::ActiveMods resolved;                  // the active set as the mods library resolves it
  std::optional<StatusLine> status;
  std::optional<ManagerJob> job;  // at most one
  gta5::BuildLogHandle build_log;  // the latest car pack build's log; shared with its job
  BuildLogIndex build_log_index;
  std::optional<DialogKind> open_dialog;
  CarPackDialog car_pack;
  HdTextureDialog hd_dialog;
  std::optional<PendingConfirm> pending_confirm;
};

// The error of a failed operation as the window shows it: the message and each cause after ": ".
StatusLine error_status(const core::Error& error);
StatusLine result_status(std::string text);

// The settings file of the window: `BRENVIK_CONFIG_DIR` as set (also when empty); else the
// `config` folder beside the program when it is a folder (links followed); else `config` under
// the working folder. Then joined with `settings.ron`.
std::filesystem::path find_settings_path(const std::optional<std::filesystem::path>& program_folder);

// The window state with its initial values (settings path found, PCSX2 folders looked up) after
// a first refresh.
ManagerApp new_manager_app(toolkit::Platform& platform, toolkit::Waker waker,
                           std::filesystem::path settings_path,
                           std::vector<std::filesystem::path> pcsx2_folders);

// Rereads settings.ron, lists the mods folder and resolves the active set into the state.
// Failures land in `settings_error` and `status`; a success leaves `status` alone.
void refresh_mod_list(ManagerApp& app);

// The first entry named `id`, and its manifest when its mod.ron was read.
const mods::InstalledMod* find_installed(const ManagerApp& app, std::string_view id);
const mods::Manifest* installed_manifest(const ManagerApp& app, std::string_view id);

// Whether `<mods_dir>/<name>` is a folder, links followed; any error counts as no.
bool mods_folder_holds_folder(const std::filesystem::path& mods_dir, std::string_view name);

// The target of `<mods_dir>/hd-textures/textures` when that entry is a link; a relative target is
// resolved against the link's folder. None when it is no link, is missing or cannot be read.
std::optional<std::filesystem::path> hd_textures_link_target(const std::filesystem::path& mods_dir);

}  // namespace brenvik::modmanager
