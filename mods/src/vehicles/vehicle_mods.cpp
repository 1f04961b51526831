#include "brenvik/mods/vehicles/vehicle_mods.hpp"

#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/lib/mod_folder.hpp"

namespace brenvik::mods {
namespace {

const core::log::Logger logger("brenvik_mods::vehicles");

}  // namespace

std::vector<ModVehicle> load_vehicle_mods(std::vector<ActiveMod>& mods, const assets::Disc& disc,
                                          const std::filesystem::path& build_root, const JobRunner& run_jobs) {
  auto bytes = assets::read_disc_file(disc, "cars/cars.csv");
  auto table = bytes ? assets::parse_cars_csv(*bytes) : std::unexpected(bytes.error());
  if (!table) {
    logger.warn("vehicle mods: cars.csv: {:#}", table.error());
    return {};
  }
  std::vector<ModVehicle> vehicles;
  for (ActiveMod& mod : mods) {
    const auto folder = mod_path_exists(mod.folder, "vehicles");
    if (!folder) continue;
    const std::filesystem::path build = build_root / mod.id();
    auto built = build_vehicle_mods(mod.id(), *folder, build, disc, *table, run_jobs);
    if (!built) {
      logger.warn("mod {}: vehicles: {:#}", core::quote(mod.id()), built.error());
      continue;
    }
    mod.built = build;
    vehicles.insert(vehicles.end(), built->begin(), built->end());
  }
  return vehicles;
}

}  // namespace brenvik::mods
