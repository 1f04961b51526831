#pragma once
// The commands of the mods tool. Each prints its report lines to `out` and returns the exit
// status of a run that reached its end, or the error that ends the run.

#include <cstdio>
#include <span>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/mods/bin/mods/start_up.hpp"
#include "brenvik/mods/vehicles/build_cache.hpp"

namespace brenvik::mods::tool {

// The installed mods with their state, then the listed mods that are not installed.
Result<int> list_command(const StartUp& start, std::FILE* out);
// The active mods in load order and the listed mods turned off; status 1 when any was.
Result<int> check_command(const StartUp& start, std::FILE* out);
// Builds the mod vehicles into the cache, lists them and reads them back through the patched
// car tables.
Result<int> vehicles_command(const StartUp& start, std::FILE* out);
// The tables as the mods patch them, and every built vehicle's row and model read back; the
// error "{} vehicles failed to read back" when any was missing.
Result<void> report_vehicles(const assets::AssetFs& fs, std::span<const ModVehicle> vehicles, std::FILE* out);
// Every weapon of the active mods with its resolved values, its model and its pair.
Result<int> weapons_command(const StartUp& start, std::FILE* out);
// The glTF models and cast dresses of the active mods.
Result<int> models_command(const StartUp& start, std::FILE* out);
// The dialogue tracks asked for (or the speaker overview) with the source of each slot's sound.
Result<int> voices_command(const StartUp& start, std::FILE* out);
// Imports an emulator texture pack as a new mod, or over the mod of the same id.
Result<int> import_command(const StartUp& start, std::FILE* out);

}  // namespace brenvik::mods::tool
