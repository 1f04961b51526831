#pragma once
// One frame of the mod manager window: the job poll and what each finished job does to
// settings.ron and the status line, the three panels, the dialog window and the confirmation.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brenvik/modmanager/app.hpp"

namespace brenvik::modmanager {

namespace toolkit {
class Frame;
class Ui;
}  // namespace toolkit

inline constexpr std::string_view kGta5CarsId = "gta5-realistic-cars";

enum class ConfirmAnswer : std::uint8_t { unanswered, yes, no };

void manager_update(ManagerApp& app, toolkit::Frame& frame);

void top_panel_body(toolkit::Ui& ui, bool idle, ManagerApp& app);
void bottom_panel_body(toolkit::Ui& ui, ManagerApp& app);
void central_panel_body(toolkit::Ui& ui, bool idle, ManagerApp& app);

// The title row: accent block, "The Brenvik  ·  Mods" and, at the right, the Tools menu.
void window_header(toolkit::Ui& ui, bool idle, ManagerApp& app);
// The running job's spinner, label and car count; else the status; else the two paths.
void status_row(toolkit::Ui& ui, const std::filesystem::path& settings_path, const std::filesystem::path& mods_dir,
                const gta5::BuildLogHandle& build_log, const std::optional<ManagerJob>& job,
                const std::optional<StatusLine>& status);
void confirm_panel_body(toolkit::Ui& ui, std::string_view title, std::string_view message,
                        std::string_view confirm_label, ConfirmAnswer& answer);
void confirm_buttons(toolkit::Ui& ui, std::string_view confirm_label, ConfirmAnswer& answer);

// Takes the finished job's message off `job` and acts on it (the job poll of a frame).
void handle_job_message(ManagerApp& app, core::Result<JobOutcome> message);

// A change to the `mods` list after a job: refresh; when settings.ron reads, change a copy of the
// list, write it only when it differs, refresh again.
struct ListChange {
  enum class Kind : std::uint8_t { turn_on, remove } kind = Kind::turn_on;
  std::string id;
};
void update_active_list(ManagerApp& app, std::span<const ListChange> changes);

// "Installed {} ({}).", "Imported the HD texture pack …" and the rest, from the refreshed state.
std::string outcome_text(const ManagerApp& app, const JobOutcome& outcome, bool generated_materials);

}  // namespace brenvik::modmanager
