/*
 * Puts a resolved set of mods into effect in the game. apply_mods_to_game loads the vehicles
 * first, because the drive side is partly derived from them, then sets the drive side, radio
 * divisions and weapons, and finally builds the asset file system from the disc and the mods' data
 * folders. The drive side is state shared by the whole process behind a shared mutex:
 * set_drive_side replaces it as a whole, and readers may run side by side.
 */
#include "brenvik/mods/lib/apply.hpp"

#include <algorithm>
#include <shared_mutex>

#include <fmt/ranges.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/mods/lib/apply_weapons.hpp"
#include "brenvik/mods/lib/mod_folder.hpp"
#include "brenvik/mods/patch/patcher.hpp"
#include "brenvik/mods/vehicles/vehicle_mods.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::mods {
namespace {

const core::log::Logger logger("brenvik_mods");

struct DriveSideState {
  std::shared_mutex lock;
  DriveSide side;
};
// Created on first use, which C++ makes thread-safe, so it does not depend on the initialization
// order of other globals.
DriveSideState& drive_side_state() {
  static DriveSideState state;
  return state;
}

}  // namespace

// Yields up to two sources for each mod, its built data before its own folder, and resumes from
// the cursor. For a mod with both, the first call returns the built data and sets built_done; the
// second returns the mod's folders and moves the cursor to the next mod.
std::optional<ModSource> next_mod_source(std::span<const ActiveMod> mods, ModSourceCursor& cursor) {
  while (cursor.mod < mods.size()) {
    const ActiveMod& mod = mods[cursor.mod];
    if (!cursor.built_done) {
      // Marked before the return below; otherwise the next call would yield the same built data
      // again.
      cursor.built_done = true;
      if (mod.built)
        if (auto ee = mod_path_exists(*mod.built, "data/ee")) return ModSource{mod.id(), std::move(*ee), std::nullopt};
    }
    // The cursor moves on before the folders are looked up, so both a returned mod and a skipped
    // one without data are finished.
    ++cursor.mod;
    cursor.built_done = false;
    ModSource own{mod.id(), mod_path_exists(mod.folder, "data/ee"), mod_path_exists(mod.folder, "data/iop")};
    if (own.ee_dir || own.iop_dir) return own;
  }
  return std::nullopt;
}

std::vector<ModSource> collect_mod_sources(std::span<const ActiveMod> mods) {
  std::vector<ModSource> sources;
  ModSourceCursor cursor;
  while (auto source = next_mod_source(mods, cursor)) sources.push_back(std::move(*source));
  return sources;
}

// Names come out in lower case, which built_left_hand relies on when it compares them.
std::optional<std::string> next_left_hand_model(std::span<const ModVehicle> vehicles, std::size_t& next) {
  while (next < vehicles.size()) {
    const ModVehicle& vehicle = vehicles[next++];
    if (vehicle.left_hand_drive) return core::ascii_lowercase(vehicle.name);
  }
  return std::nullopt;
}

// The copy is made while the lock is held, so the caller gets a consistent pair of flag and model
// list.
DriveSide drive_side() {
  DriveSideState& state = drive_side_state();
  std::shared_lock held(state.lock);
  return state.side;
}

bool left_hand_drive() {
  DriveSideState& state = drive_side_state();
  std::shared_lock held(state.lock);
  return state.side.left_hand_drive;
}

// Ignores ASCII case by lowering the model name to the stored form, which is done before locking
// to keep the lock short.
bool built_left_hand(std::string_view model) {
  const std::string name = core::ascii_lowercase(model);
  DriveSideState& state = drive_side_state();
  std::shared_lock held(state.lock);
  return std::ranges::find(state.side.left_hand_models, name) != state.side.left_hand_models.end();
}

void set_drive_side(DriveSide side) {
  DriveSideState& state = drive_side_state();
  std::unique_lock held(state.lock);
  state.side = std::move(side);
}

void log_mod_vehicles(std::span<const ModVehicle> vehicles) {
  if (vehicles.empty()) return;
  std::vector<std::string> items;
  for (const ModVehicle& vehicle : vehicles) items.push_back(fmt::format("{} ({})", vehicle.name, vehicle.mod_id));
  logger.info("mod vehicles: {}", fmt::join(items, ", "));
}

// Builds a fresh DriveSide and swaps it in at the end, so nothing of an earlier set of mods
// remains and readers never see a half-filled list. The models built for left-hand drive are
// recorded even when the general flag is off.
void apply_drive_side(std::span<const ActiveMod> mods, std::span<const ModVehicle> vehicles, bool force_left_hand_drive) {
  DriveSide side;
  if (force_left_hand_drive) {
    side.left_hand_drive = true;
    logger.info("left-hand drive{}", "");
  } else if (std::ranges::any_of(mods, [](const ActiveMod& mod) { return mod.manifest.left_hand_drive; })) {
    side.left_hand_drive = true;
    logger.info("left-hand drive{}", " (asked for by a mod)");
  }
  std::size_t next = 0;
  while (auto model = next_left_hand_model(vehicles, next)) side.left_hand_models.push_back(std::move(*model));
  set_drive_side(std::move(side));
}

// The last mod in load order that has any divisions wins outright; lists are not merged. A result
// is therefore never an empty list, only points or nothing.
std::optional<std::vector<game::RadioDivisionPoint>> mod_radio_divisions(std::span<const ActiveMod> mods) {
  for (auto mod = mods.rbegin(); mod != mods.rend(); ++mod) {
    if (mod->manifest.radio_divisions.empty()) continue;
    std::vector<game::RadioDivisionPoint> points;
    for (const RadioDivision& division : mod->manifest.radio_divisions) {
      const RadioPoint point = radio_point(division);
      points.push_back({point.x, point.z, point.division});
    }
    return points;
  }
  return std::nullopt;
}

void apply_radio_divisions(std::span<const ActiveMod> mods) {
  auto points = mod_radio_divisions(mods);
  if (points) logger.info("police radio: {} division points from a mod", points->size());
  // Called without points too, so that divisions set by an earlier set of mods do not stay.
  game::set_radio_divisions(std::move(points));
}

Result<assets::AssetFs> build_game_fs(const ActiveMods& mods, assets::Disc disc) {
  const std::vector<ModSource> sources = collect_mod_sources(mods.active);
  assets::AssetFs fs = BRENVIK_TRY(assets::build_asset_fs(std::move(disc), sources));
  fs.ee.patcher = make_table_patcher();
  return fs;
}

Result<AppliedMods> apply_mods_to_game(const ActiveMods& mods, assets::Disc disc, const std::filesystem::path& cache_dir,
                                       bool force_left_hand_drive) {
  // Worked on as a copy, since the caller's set is const; it is handed back in the result.
  ActiveMods applied = mods;

  // Must come before build_game_fs, which takes the disc over by move.
  std::vector<ModVehicle> vehicles = load_vehicle_mods(applied.active, disc, cache_dir / "mod-vehicles");
  log_mod_vehicles(vehicles);

  apply_drive_side(applied.active, vehicles, force_left_hand_drive);
  apply_radio_divisions(applied.active);
  merge_mod_weapons(collect_mod_weapons(applied.active));

  assets::AssetFs fs = BRENVIK_TRY(build_game_fs(applied, std::move(disc)));
  return AppliedMods{std::move(fs), std::move(applied), std::move(vehicles)};
}

}  // namespace brenvik::mods
