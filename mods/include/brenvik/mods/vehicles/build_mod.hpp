#pragma once
// Building a mod's `vehicles` folder into its build folder: `data/ee/cars` with one `<name>.bnt`
// per car and the generated table patches, `textures` with the replacement images, and the stamp
// that lets the next start take the folder as it is.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/mods/vehicles/build_cache.hpp"

namespace brenvik::mods {

// Runs job(0) ... job(count - 1) side by side and returns when all have finished.
using JobRunner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;
// The process's data-parallel pool.
void run_on_pool(std::size_t count, const std::function<void(std::size_t)>& job);

// The cars that built, in folder order; an error means none of the mod's cars is available.
// Patch rows, log lines and the stamp are made after all jobs, in folder order, so the output does
// not depend on which job finished first. `car_grid` is the car grid the game reads (before the
// vehicle patches): a car's districts that it lacks are left out of the car's grid entries with a
// warning (none: nothing is left out). The stamp holds it too, so another grid rebuilds.
Result<std::vector<ModVehicle>> build_vehicle_mods(std::string_view mod_id, const std::filesystem::path& vehicles,
                                                   const std::filesystem::path& build, const assets::Disc& disc,
                                                   std::span<const assets::CarRow> rows,
                                                   const std::optional<assets::Bytes>& car_grid,
                                                   const JobRunner& run_jobs = run_on_pool);

}  // namespace brenvik::mods
