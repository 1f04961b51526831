// One frame of the window: the job poll, the three panels, the dialog window and the
// confirmation, in this order.

#include <fmt/format.h>

#include "overloaded.hpp"
#include "brenvik/modmanager/frame.hpp"
#include "brenvik/modmanager/jobs.hpp"
#include "brenvik/modmanager/list.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"
#include "brenvik/modmanager/views.hpp"

namespace brenvik::modmanager {

using toolkit::Direction;
using toolkit::Ui;

namespace {

// Ten repaints a second while a job runs, so that its progress and its end show without any input
// from the user.
constexpr std::chrono::milliseconds kJobRepaint{100};

void poll(ManagerApp& app) {
  if (!app.job) return;
  std::optional<core::Result<JobOutcome>> message = poll_job(*app.job);
  if (!message) return;
  // The job goes before its message is handled, so the handler and the rest of this frame see the
  // window without a job. The message has been taken out already and does not depend on it.
  app.job.reset();
  handle_job_message(app, std::move(*message));
}

// Needs `open_dialog` to be set. The kind is copied first, so the body does not depend on the
// optional while it draws.
void dialog_window(ManagerApp& app, toolkit::Frame& frame, bool idle) {
  const DialogKind kind = *app.open_dialog;
  const std::string_view title = kind == DialogKind::CarPack ? "GTA V car pack" : "HD texture pack (PCSX2)";
  // Starts true in each frame: a close click made while the window is busy is dropped, not
  // remembered for later.
  bool open = true;
  frame.window(title, {.default_width = 540.0f, .open = &open}, [&](Ui& ui) { dialog_column(ui, app, kind); });
  // While a job runs or a confirmation waits the close button does not close the dialog.
  if (idle && !open) app.open_dialog.reset();
}

// The title and message are formatted and so owned; `confirm` is only a view and must point at
// text that outlives the struct, as the literals below do.
struct ConfirmTexts {
  std::string title;
  std::string message;
  std::string_view confirm;
};

ConfirmTexts confirm_texts(const ManagerApp& app, const PendingConfirm& pending) {
  return std::visit(
      Overloaded{
          [&](const DeleteMod& del) {
            return ConfirmTexts{fmt::format("Delete {}?", del.label),
                                del.linked ? "The mod goes from the mods folder; the pack it links to stays where it is."
                                           : "Its folder is deleted from the mods folder.",
                                "Delete"};
          },
          [&](const ReplaceInstall& replace) {
            const mods::Manifest& incoming = replace.plan.manifest;
            // Null when the installed copy has no readable manifest; the title then falls back to
            // "an installed copy".
            const mods::Manifest* present = installed_manifest(app, incoming.id);
            const std::string present_text =
                present ? fmt::format("{} {}", present->name, present->version.to_string()) : "an installed copy";
            return ConfirmTexts{fmt::format("Replace {}?", present_text),
                                fmt::format("{} {} replaces it.", incoming.name, incoming.version.to_string()),
                                "Replace"};
          },
      },
      pending);
}

// Needs `pending_confirm` to be set. The panel is drawn anew each frame until an answer comes, and
// the request stays pending until then.
void confirmation(ManagerApp& app, toolkit::Frame& frame) {
  const ConfirmTexts texts = confirm_texts(app, *app.pending_confirm);
  ConfirmAnswer answer = ConfirmAnswer::unanswered;
  const toolkit::ModalResponse response = frame.modal("confirm", [&](Ui& ui) {
    confirm_panel_body(ui, texts.title, texts.message, texts.confirm, answer);
  });
  // A button's answer wins over a close request in the same frame; closing alone counts as "no".
  if (answer == ConfirmAnswer::unanswered && response.close_requested) answer = ConfirmAnswer::no;
  if (answer == ConfirmAnswer::unanswered) return;
  // Taken out and cleared before anything is started, so the question is gone whichever answer was
  // given, and the job starts with no confirmation pending. The local copy keeps the id and the
  // plan alive for the calls below.
  PendingConfirm pending = std::move(*app.pending_confirm);
  app.pending_confirm.reset();
  if (answer == ConfirmAnswer::no) return;
  std::visit(Overloaded{
                 [&](DeleteMod& del) { spawn_delete(app, std::move(del.id)); },
                 [&](ReplaceInstall& replace) { spawn_job(app, std::move(replace.plan), true); },
             },
             pending);
}

}  // namespace

void top_panel_body(Ui& ui, bool idle, ManagerApp& app) {
  ui.row({.direction = Direction::left_to_right}, [&](Ui& row) { window_header(row, idle, app); });
}

void bottom_panel_body(Ui& ui, ManagerApp& app) {
  ui.space(4.0f);
  ui.row({.direction = Direction::left_to_right, .wrap = true}, [&](Ui& row) {
    status_row(row, app.settings_path, app.mods_dir, app.build_log, app.job, app.status);
  });
  ui.space(2.0f);
}

void central_panel_body(Ui& ui, bool idle, ManagerApp& app) {
  ui.with_id("mods", [&](Ui& area) { show_installed_mods(area, idle, app); });
}

// The poll comes first so that a job that has just ended no longer disables this frame. `idle` is
// then worked out once and holds for the whole frame, even if a panel changes the state.
void manager_update(ManagerApp& app, toolkit::Frame& frame) {
  poll(app);
  if (app.job) frame.request_repaint_after(kJobRepaint);
  const bool idle = !app.job && !app.pending_confirm;
  frame.top_panel("top", [&](Ui& ui) { top_panel_body(ui, idle, app); });
  frame.bottom_panel("bottom", [&](Ui& ui) { bottom_panel_body(ui, app); });
  frame.central_panel([&](Ui& ui) { central_panel_body(ui, idle, app); });
  // Both are tested after the panels, so a dialog or confirmation that a panel asks for appears in
  // the same frame.
  if (app.open_dialog) dialog_window(app, frame, idle);
  if (app.pending_confirm) confirmation(app, frame);
}

}  // namespace brenvik::modmanager
