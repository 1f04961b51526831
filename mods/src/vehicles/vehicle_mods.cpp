/*
 * Builds the vehicles folders of the active mods and joins the results into one list in mod order.
 * load_vehicle_mods reads the disc's car table and the car grid once and shares them with each
 * mod's build. A mod that builds gets its output folder recorded in the caller's list, while one
 * that fails is logged and skipped.
 */
#include "brenvik/mods/vehicles/vehicle_mods.hpp"

#include <algorithm>

#include "brenvik/assets/disc/asset_path.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/lib/mod_folder.hpp"
#include "brenvik/mods/patch/patcher.hpp"

namespace brenvik::mods {
namespace {

const core::log::Logger logger("brenvik_mods::vehicles");

}  // namespace

std::optional<assets::Bytes> unpatched_car_grid(std::span<const ActiveMod> mods, const assets::Disc& disc) {
  // Walks from the last mod to the first, so the last one that has the file wins: if A and then B
  // both supply it, B's bytes are returned.
  for (auto mod = mods.rbegin(); mod != mods.rend(); ++mod) {
    const auto ee = mod_path_exists(mod->folder, "data/ee");
    if (!ee) continue;
    // A folder that cannot be walked fails the file system's own build; nothing is checked here.
    auto files = assets::walk_mod_dir(*ee);
    if (!files) return std::nullopt;
    // Of two names with one key, the later in walk order is the one the file system keeps.
    const auto grid = std::find_if(files->rbegin(), files->rend(), [](const assets::WalkedFile& file) {
      // Both spelling and separators may vary in a mod, so the normalised key is compared and not
      // the raw relative path.
      return assets::normalise_asset_path(file.relative) == cargrid_path;
    });
    if (grid == files->rend()) continue;
    auto bytes = core::read_file(grid->path, assets::kMaxModFileBytes);
    // A grid that is found but cannot be read ends the search, as falling back to an earlier mod's
    // would give a grid that is not the one in force.
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  auto bytes = assets::read_disc_file(disc, cargrid_path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::vector<ModVehicle> load_vehicle_mods(std::vector<ActiveMod>& mods, const assets::Disc& disc,
                                          const std::filesystem::path& build_root, const JobRunner& run_jobs) {
  auto bytes = assets::read_disc_file(disc, "cars/cars.csv");
  auto table = bytes ? assets::parse_cars_csv(*bytes) : std::unexpected(bytes.error());
  // The builds need the table, so without it no mod is built and each mod's built path stays as it
  // was.
  if (!table) {
    logger.warn("vehicle mods: cars.csv: {:#}", table.error());
    return {};
  }
  // An empty grid does not stop the loading here; it is handed on as it is to each build.
  const std::optional<assets::Bytes> grid = unpatched_car_grid(mods, disc);
  std::vector<ModVehicle> vehicles;
  for (ActiveMod& mod : mods) {
    const auto folder = mod_path_exists(mod.folder, "vehicles");
    if (!folder) continue;
    const std::filesystem::path build = build_root / mod.id();
    auto built = build_vehicle_mods(mod.id(), *folder, build, disc, *table, grid, run_jobs);
    if (!built) {
      logger.warn("mod {}: vehicles: {:#}", core::quote(mod.id()), built.error());
      continue;
    }
    // Set only after success, so a failed build's folder is not recorded as the mod's output.
    mod.built = build;
    vehicles.insert(vehicles.end(), built->begin(), built->end());
  }
  return vehicles;
}

}  // namespace brenvik::mods
