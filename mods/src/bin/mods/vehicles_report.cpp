// `vehicles`: the mod vehicles built as the server builds them, then read back through the
// patched car tables.
#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/assets/disc/locate.hpp"
#include "brenvik/assets/traffic/car_grid.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/bin/mods/reports.hpp"
#include "brenvik/mods/bin/mods/shown.hpp"
#include "brenvik/mods/lib/apply.hpp"
#include "brenvik/mods/vehicles/vehicle_mods.hpp"

namespace brenvik::mods::tool {
namespace {

// Checks a vehicle the way the game would find it: a row in the patched car table whose file name
// matches, ignoring ASCII case, and a model that can be read, parsed and has at least one
// submodel. Any miss gives false, without telling which.
bool reads_back(const assets::AssetFs& fs, const assets::CarTable& table, const ModVehicle& vehicle,
                const std::string& model_path) {
  const bool has_row = std::ranges::any_of(
      table, [&](const assets::CarRow& row) { return core::equals_ignoring_ascii_case(row.file, vehicle.name); });
  if (!has_row) return false;
  auto bytes = assets::read_patched_file(fs, model_path);
  if (!bytes) return false;
  auto model = assets::parse_bnt_model(*bytes);
  return model && !model->submodels.empty();
}

// "name count" for every cluster that resolves to at least one car model, in file order.
std::string district_entries(const assets::CarGrid& grid) {
  // A cluster's models depend on its number alone, so each number is expanded once however
  // many definitions share it.
  std::map<std::uint32_t, std::size_t> counts;
  std::vector<std::string> items;
  for (const assets::GridCluster& cluster : grid.clusters) {
    // The map is only a cache; the output follows the clusters. If two clusters share number 7,
    // the first expands it and the second reuses the count, yet both are listed under their own
    // names.
    auto [it, fresh] = counts.try_emplace(cluster.number, 0);
    if (fresh) it->second = assets::cluster_car_models(grid, cluster.number).size();
    // A cluster without car models is left out of the line.
    if (it->second > 0) items.push_back(fmt::format("{} {}", shown(cluster.name), it->second));
  }
  return fmt::format("{}", fmt::join(items, ", "));
}

}  // namespace

// Reads the car table and the traffic grid through `fs`, so the mods' changes are included, and
// checks each built vehicle against them.
Result<void> report_vehicles(const assets::AssetFs& fs, std::span<const ModVehicle> vehicles, std::FILE* out) {
  const assets::CarTable table = BRENVIK_TRY(assets::parse_cars_csv(BRENVIK_TRY(assets::read_patched_file(fs, "cars/cars.csv"))));
  const assets::CarGrid grid =
      BRENVIK_TRY(assets::parse_cargrid(BRENVIK_TRY(assets::read_patched_file(fs, "cars/grid/cargrid.txt"))));
  std::size_t failures = 0;
  for (const ModVehicle& vehicle : vehicles) {
    const std::string model_path = fmt::format("cars/{}.bnt", vehicle.name);
    // A vehicle that fails does not stop the loop, so one run names every problem.
    if (reads_back(fs, table, vehicle, model_path)) continue;
    fmt::print(out, "  problem: {} has no cars.csv row or no readable {}\n", shown(vehicle.name), shown(model_path));
    ++failures;
  }
  fmt::print(out, "cars.csv: {} rows; traffic entries per district: {}\n", table.size(), district_entries(grid));
  // Fails only after the summary is printed, so the table and district counts are shown in either
  // case.
  if (failures > 0) return core::fail("{} vehicles failed to read back", failures);
  return {};
}

// Needs the game disc, unlike `list` and `check`: the vehicles are built from it and the patched
// file system lies on top of it.
Result<int> vehicles_command(const StartUp& start, std::FILE* out) {
  const auto iso = assets::resolve_iso_path();
  if (!iso) return core::fail(assets::missing_disc_message());
  assets::Disc disc = BRENVIK_TRY(assets::open_disc(*iso));
  // Built vehicles go in their own folder under the cache, apart from the mods folder.
  const std::filesystem::path build_root = BRENVIK_TRY(mods_cache_dir(start.settings)) / "mod-vehicles";
  ActiveMods mods = BRENVIK_TRY(load_active_mods(start));

  const std::vector<ModVehicle> vehicles = load_vehicle_mods(mods.active, disc, build_root);
  // An empty list does not end the command; the patched tables are still read and summed up.
  if (vehicles.empty()) fmt::print(out, "no mod vehicles (problems are logged above)\n");
  for (const ModVehicle& vehicle : vehicles)
    fmt::print(out, "  {} from {}{}\n", shown(vehicle.name), shown(vehicle.mod_id),
               vehicle.replaces_original ? " (replaces the original)" : "");
  // Gets the list out before the file system is built, so it comes ahead of anything written to
  // another stream.
  std::fflush(out);

  // The disc is handed over here, so the vehicles must have been built from it before this line;
  // `disc` may not be used afterwards.
  const assets::AssetFs fs = BRENVIK_TRY(build_game_fs(mods, std::move(disc)));
  BRENVIK_CHECK(report_vehicles(fs, vehicles, out));
  return 0;
}

}  // namespace brenvik::mods::tool
