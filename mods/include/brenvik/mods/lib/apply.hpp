#pragma once
// Applying the active mods to the server's game data at start-up: the mods' vehicles, the drive
// side, the police radio's division points, the weapons, and last the asset file system with
// the mods laid over the disc and the table patcher in place.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/game/police/radio/divisions.hpp"
#include "brenvik/mods/lib/active_set.hpp"
#include "brenvik/mods/vehicles/build_cache.hpp"

namespace brenvik::mods {

// One source of mod files for the asset file system: the mod's id and its folders laid over the
// EE and the IOP archive.
using ModSource = assets::ModPakDirs;

// Where the walk over the mods' sources stands: the mod, and whether its built folder was looked at.
struct ModSourceCursor {
  std::size_t mod = 0;
  bool built_done = false;
};
// The next source: for each mod in order, its built vehicle folder's data/ee when that exists,
// then its own data/ee and data/iop (left out when it has neither).
std::optional<ModSource> next_mod_source(std::span<const ActiveMod> mods, ModSourceCursor& cursor);
std::vector<ModSource> collect_mod_sources(std::span<const ActiveMod> mods);

// The next vehicle built left-hand drive, from `next` on, its name in ASCII lower case.
std::optional<std::string> next_left_hand_model(std::span<const ModVehicle> vehicles, std::size_t& next);

// The process-wide drive side, behind its own read-write lock: set once at start-up, read by the
// car model set-up and the traffic driving code.
struct DriveSide {
  bool left_hand_drive = false;
  std::vector<std::string> left_hand_models;  // ASCII lower case
  bool operator==(const DriveSide&) const = default;
};
DriveSide drive_side();
bool left_hand_drive();
// Whether a car model was built left-hand drive (its name compared without ASCII case).
bool built_left_hand(std::string_view model);
void set_drive_side(DriveSide side);

// "mod vehicles: ..." when any were built.
void log_mod_vehicles(std::span<const ModVehicle> vehicles);
// Decides the drive side (forced, or asked for by the first mod that does), logs it and sets it
// with the left-hand models of the built vehicles.
void apply_drive_side(std::span<const ActiveMod> mods, std::span<const ModVehicle> vehicles, bool force_left_hand_drive);

// The division points of the last active mod that lists any, as the police radio takes them.
std::optional<std::vector<game::RadioDivisionPoint>> mod_radio_divisions(std::span<const ActiveMod> mods);
// Hands those points (or none) to the police radio, logging how many a mod gave.
void apply_radio_divisions(std::span<const ActiveMod> mods);

// The asset file system over the disc with the mods' sources laid over it and the table
// patcher installed.
Result<assets::AssetFs> build_game_fs(const ActiveMods& mods, assets::Disc disc);

struct AppliedMods {
  assets::AssetFs fs;
  ActiveMods mods;  // the set with each mod's built vehicle folder filled in
  std::vector<ModVehicle> vehicles;  // the built vehicles, in the mods' order (the world's mod car names)
};
// Fails only when the asset file system cannot be built.
Result<AppliedMods> apply_mods_to_game(const ActiveMods& mods, assets::Disc disc, const std::filesystem::path& cache_dir,
                                       bool force_left_hand_drive);

}  // namespace brenvik::mods
