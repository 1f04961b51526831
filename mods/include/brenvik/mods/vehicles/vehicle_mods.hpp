#pragma once
// The vehicle build of every active mod at start-up: each mod with a `vehicles` folder is built
// into its folder of the build root, and its `built` folder is set when that succeeds.

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/mods/lib/active_mod.hpp"
#include "brenvik/mods/vehicles/build_mod.hpp"

namespace brenvik::mods {

// `cars/grid/cargrid.txt` as the game will read it before the vehicle patches: the file of the
// last active mod that puts one in the disc file's place (its path matched as the asset file
// system matches paths), else the disc's; none when it cannot be read.
std::optional<assets::Bytes> unpatched_car_grid(std::span<const ActiveMod> mods, const assets::Disc& disc);

// The cars of all mods in load order, their traffic districts checked against the
// `unpatched_car_grid`. Never fails: an unreadable disc car table builds nothing,
// and a mod whose build fails is logged and keeps its `built` folder as it was.
std::vector<ModVehicle> load_vehicle_mods(std::vector<ActiveMod>& mods, const assets::Disc& disc,
                                          const std::filesystem::path& build_root,
                                          const JobRunner& run_jobs = run_on_pool);

}  // namespace brenvik::mods
