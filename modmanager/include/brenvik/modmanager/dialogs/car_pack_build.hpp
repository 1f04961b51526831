#pragma once
// The car pack dialog's two actions besides drawing: the pack folder choice and the build start,
// with the build job's body.

#include <filesystem>

#include "brenvik/gta5/pack/build_driver.hpp"
#include "brenvik/modmanager/app.hpp"

namespace brenvik::modmanager {

namespace toolkit {
class Platform;
}  // namespace toolkit

inline constexpr std::string_view kCarPackJobLabel = "Converting the GTA V car pack\u2026";
inline constexpr std::string_view kNoDiscMessage =
    "The disc is not set: choose it in the game's options first (the originals' sizes and the traffic come from it).";

// What the build job gets, moved to its thread.
struct CarPackJobInput {
  std::filesystem::path disc;
  gta5::CarPackRequest request;
  std::filesystem::path mods_dir;
  gta5::BuildLogHandle log;
};

// The folder picker, then the models check: a folder without .yft models (nor a stream folder
// with them) is an error on the status line and changes nothing; else the folder is kept as
// picked, with its handling.csv (a file) as the own handling file.
void choose_pack_folder(toolkit::Platform& platform, ManagerApp& app);

// A click on the build button: the disc is looked up (refused with the disc message when none is
// found, the last build's log kept), then a new empty log replaces the last one and the job
// starts. A start that is refused puts the last log back.
void start_car_pack_build(ManagerApp& app);

// The job's body: opens the disc, builds the mod, and drops the disc and its input before the
// message goes out.
core::Result<JobOutcome> run_car_pack_job(CarPackJobInput input);

}  // namespace brenvik::modmanager
