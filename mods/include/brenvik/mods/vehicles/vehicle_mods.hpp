#pragma once
// The vehicle build of every active mod at start-up: each mod with a `vehicles` folder is built
// into its folder of the build root, and its `built` folder is set when that succeeds.

#include <filesystem>
#include <vector>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/mods/lib/active_mod.hpp"
#include "brenvik/mods/vehicles/build_mod.hpp"

namespace brenvik::mods {

// The cars of all mods in load order. Never fails: an unreadable disc car table builds nothing,
// and a mod whose build fails is logged and keeps its `built` folder as it was.
std::vector<ModVehicle> load_vehicle_mods(std::vector<ActiveMod>& mods, const assets::Disc& disc,
                                          const std::filesystem::path& build_root,
                                          const JobRunner& run_jobs = run_on_pool);

}  // namespace brenvik::mods
