/*
 * Takes the user's pack folder into the dialog's state and turns that state into a background
 * build. A folder is stored only once models are found in it, and the build start then copies the
 * stored choices into a job input of its own. The job opens the disc image and builds the mod from
 * that input alone, while its log is shared with the window, which can show it as it grows.
 */
#include "brenvik/modmanager/dialogs/car_pack_build.hpp"

#include <system_error>

#include <fmt/format.h>

#include "brenvik/gta5/pack/pack_folder.hpp"
#include "brenvik/modmanager/dialogs/disc_path.hpp"
#include "brenvik/modmanager/jobs.hpp"
#include "brenvik/modmanager/toolkit/platform.hpp"

namespace brenvik::modmanager {

namespace fs = std::filesystem;

void choose_pack_folder(toolkit::Platform& platform, ManagerApp& app) {
  auto picked = platform.pick_folder("The GTA V car pack's folder");
  if (!picked) return;
  if (!gta5::find_pack_stream_dir(*picked)) {
    app.status = StatusLine{true, fmt::format("{} holds no .yft models (nor a stream folder with them).", picked->string())};
    return;
  }
  // Built before `picked` is moved from below.
  const fs::path csv = *picked / "handling.csv";
  std::error_code ec;
  // A pack without a handling.csv leaves an earlier choice as it was.
  if (fs::is_regular_file(csv, ec)) app.car_pack.handling_csv = csv;
  app.car_pack.pack_dir = std::move(*picked);
}

void start_car_pack_build(ManagerApp& app) {
  if (!app.car_pack.pack_dir) return;
  // Looked up before the log is swapped, so that a missing disc leaves the last build's log on
  // view.
  auto disc = find_disc_image(app.settings_path);
  if (!disc) {
    app.status = StatusLine{true, std::string(kNoDiscMessage)};
    return;
  }
  CarPackJobInput input{
      .disc = std::move(*disc),
      .request = {.pack_folder = *app.car_pack.pack_dir,
                  .gta_data_folder = app.car_pack.gta_data_dir,
                  .handling_csv = app.car_pack.handling_csv,
                  .gta_handling = app.car_pack.gta_handling},
      .mods_dir = app.mods_dir,
      .log = std::make_shared<gta5::BuildLog>(),
  };
  // The new log and a fresh index go in before the thread starts; the old ones come back when
  // no job could start, so that a refused build keeps the last build's log on view.
  gta5::BuildLogHandle previous_log = std::exchange(app.build_log, input.log);
  BuildLogIndex previous_index = std::exchange(app.build_log_index, BuildLogIndex{});
  start_job(app, std::string(kCarPackJobLabel),
            [input = std::move(input)]() mutable { return run_car_pack_job(std::move(input)); });
  // `start_job` returns nothing here: an empty `app.job` is the sign that no job started.
  if (!app.job) {
    app.build_log = std::move(previous_log);
    app.build_log_index = std::move(previous_index);
  }
}

core::Result<JobOutcome> run_car_pack_job(CarPackJobInput input) {
  auto disc = assets::open_disc(input.disc);
  if (!disc) return std::unexpected(std::move(disc).error());
  // A build in which some cars failed still counts as a success; the outcome carries both counts.
  auto built = gta5::build_car_pack_mod(input.request, *disc, input.mods_dir, *input.log);
  if (!built) return std::unexpected(std::move(built).error());
  return CarPackBuilt{built->converted, built->failed};
}

}  // namespace brenvik::modmanager
