/*
 * Builds a mod's vehicle folders and writes the table patches that add the cars to the game or
 * replace its own. If the stamp still matches, the earlier build is returned at once. Otherwise
 * old output is cleared, the job runner builds the folders, and their results are merged one after
 * another in folder order. A vehicle that fails is logged and skipped, while a failed step of the
 * build itself ends it with an error. The stamp comes last, so it is there only once the other
 * files are written.
 */
#include "brenvik/mods/vehicles/build_mod.hpp"

#include <algorithm>
#include <optional>

#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/patch/grid_patch.hpp"
#include "brenvik/mods/vehicles/build_vehicle.hpp"
#include "brenvik/mods/vehicles/generated_patches.hpp"
#include "vehicles/build_files.hpp"

namespace brenvik::mods {
namespace {

using namespace vehicles_detail;
using core::quote;

const core::log::Logger logger("brenvik_mods::vehicles");

// The outcome of one folder. Each job writes only the entry with its own index, so the entries
// need no lock.
struct JobResult {
  std::optional<std::string> name;  // none: the folder name is not text
  Result<BuiltVehicle> built = core::fail("not built");
};

Result<std::vector<std::filesystem::path>> vehicle_folders(const std::filesystem::path& vehicles) {
  std::vector<std::filesystem::path> folders;
  const std::vector<core::DirEntry> entries = BRENVIK_TRY(core::list_dir(vehicles));
  for (const core::DirEntry& entry : entries) {
    // The metadata is that of the entry itself, so a link to a folder is passed over.
    auto meta = core::link_metadata(entry.path);
    if (meta && meta->kind == core::FileKind::folder) folders.push_back(entry.path);
  }
  // Sorting makes the order of patches, log lines and stamp independent of how the system lists
  // the folder.
  std::sort(folders.begin(), folders.end());
  return folders;
}

// Leaves out of the car's traffic the districts that the game's grid lacks, each with a
// warning: a patch naming one would fail every read of the grid, the other cars' entries too.
// Without a readable grid nothing is left out (its read fails on its own). An empty list means
// every district, so a car whose districts are all unknown gets no entries at all.
std::optional<Traffic> traffic_in_grid(const Traffic& traffic, const std::optional<assets::Bytes>& grid,
                                       std::string_view mod_id, const std::string& name) {
  if (!grid || traffic.districts.empty()) return traffic;
  Traffic kept = traffic;
  std::erase_if(kept.districts, [&](const std::string& district) {
    if (cargrid_has_district(*grid, district)) return false;
    logger.warn("mod {}: vehicle {}: no traffic district {} in the car grid: left out of the car's grid entries",
                quote(mod_id), quote(name), quote(district));
    return true;
  });
  if (kept.districts.empty()) return std::nullopt;
  return kept;
}

}  // namespace

void run_on_pool(std::size_t count, const std::function<void(std::size_t)>& job) {
  core::frame_thread_pool().for_each(count, job);
}

Result<std::vector<ModVehicle>> build_vehicle_mods(std::string_view mod_id, const std::filesystem::path& vehicles,
                                                   const std::filesystem::path& build, const assets::Disc& disc,
                                                   std::span<const assets::CarRow> rows,
                                                   const std::optional<assets::Bytes>& car_grid, const JobRunner& run_jobs) {
  // The grid is part of the fingerprint because it decides which traffic districts are kept, so a
  // changed grid calls for a new build.
  const std::uint64_t fingerprint = build_fingerprint(BRENVIK_TRY(vehicles_fingerprint(vehicles)), car_grid);
  if (auto current = current_build(build, fingerprint, mod_id)) return std::move(*current);

  // From here on the old build is gone, and a failure below leaves no stamp, so the next call
  // builds again.
  BRENVIK_CHECK(clear_build(build));
  const std::filesystem::path cars = build / "data" / "ee" / "cars";
  BRENVIK_CHECK(create_folders(cars / "grid"));
  BRENVIK_CHECK(create_folders(build / "textures"));

  const std::vector<std::filesystem::path> folders = BRENVIK_TRY(vehicle_folders(vehicles));
  ReplacementSink sink(build / "textures");
  std::vector<JobResult> results(folders.size());
  // The results are read right after this call, so a runner must not return before all its jobs
  // have ended.
  run_jobs(folders.size(), [&](std::size_t i) {
    const std::string name = folders[i].filename().string();
    // The entry keeps its empty name, and the merge below passes over it without a warning.
    if (!core::is_valid_utf8(name)) return;
    results[i].name = name;
    // A failure stays in the entry instead of ending the run, so the other vehicles are still
    // built.
    results[i].built = core::without_exceptions([&] { return build_vehicle(name, folders[i], cars, sink, disc, rows); });
  });
  // Must wait for the jobs: until they are done the set of claimed names is incomplete, and images
  // still in use would be deleted.
  BRENVIK_CHECK(remove_stale_images(build / "textures", sink.claimed()));

  CarsPatchText cars_patch;
  GridAdditions grid;
  std::vector<ModVehicle> built;
  for (JobResult& result : results) {
    if (!result.name) continue;
    const std::string& name = *result.name;
    if (!result.built) {
      logger.warn("mod {}: vehicle {} skipped: {:#}", quote(mod_id), quote(name), result.built.error());
      continue;
    }
    BuiltVehicle& vehicle = *result.built;
    for (const std::string& warning : vehicle.warnings)
      logger.warn("mod {}: vehicle {}: {}", quote(mod_id), quote(name), warning);
    PatchRow row = patch_row(vehicle.def);
    // Columns from `set` go in after those from the definition and override them.
    for (auto& [column, value] : vehicle.set) row[column] = std::move(value);
    const std::string file = car_file_name(name);
    if (vehicle.replaces_original) {
      cars_patch.replace(file, row);
    } else {
      // These defaults fill only columns that are still missing: a "color" already in the row wins
      // over "1". A replacement gets no such defaults.
      row.try_emplace("color", "1");
      row.try_emplace("reserved_cluts", "0");
      row.try_emplace("clut_rgb", "_");
      // A new car names an existing row to copy, its own `like` or else TAXI.
      cars_patch.add(file, vehicle.def.like ? car_file_name(*vehicle.def.like) : "TAXI", row);
    }
    if (vehicle.def.traffic)
      if (const auto traffic = traffic_in_grid(*vehicle.def.traffic, car_grid, mod_id, name))
        add_to_grid(grid, file, *traffic);
    logger.info("mod {}: vehicle {} built{}", quote(mod_id), quote(name),
                vehicle.replaces_original ? " (replaces the original)" : "");
    // Skipped vehicles never get here and so are not in the stamp. As the fingerprint still
    // matches next time, they are not tried again until the vehicle files or the grid change.
    built.push_back({name, std::string(mod_id), vehicle.replaces_original, vehicle.def.left_hand_drive});
  }

  BRENVIK_CHECK(write_whole_file(cars / "cars.csv.patch.ron", cars_patch.text()));
  // With no entries there is no file at all, and clear_build has already removed the one from an
  // earlier build.
  if (!grid.empty()) BRENVIK_CHECK(write_whole_file(cars / "grid" / "cargrid.txt.patch.ron", cargrid_patch_text(grid)));
  const std::string stamp = BRENVIK_TRY(write_stamp(stamp_of(fingerprint, built)));
  // Keep this write last: a stamp beside unfinished patches would make current_build accept them.
  BRENVIK_CHECK(write_whole_file(build / "stamp.ron", stamp));
  return built;
}

}  // namespace brenvik::mods
