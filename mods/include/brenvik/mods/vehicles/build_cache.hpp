#pragma once
// The cache of one mod's vehicle build: the fingerprint of its `vehicles` folder, the stamp that
// says the build folder was made from it, the clearing before a rebuild and the removal of
// replacement images that the new build did not claim.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/mods/patch/stamp.hpp"

namespace brenvik::mods {

// One car of a mod's vehicle build, as the build hands it to the rest of the system.
struct ModVehicle {
  std::string name;    // the vehicle folder's name as it is on disk
  std::string mod_id;  // the mod that holds it
  bool replaces_original = false;
  bool left_hand_drive = false;
  bool operator==(const ModVehicle&) const = default;
};

inline constexpr std::uint32_t kFingerprintFormat = 3;

// XXH3-64 of the format number and, for every file below the folder in path order, its relative
// path, its length and its modification time: any new, removed, renamed, resized or touched file
// changes it.
Result<std::uint64_t> vehicles_fingerprint(const std::filesystem::path& vehicles);

// The fingerprint a build's stamp holds: the vehicles folder's and the bytes of the car grid its
// districts were checked against (none: a grid that could not be read).
std::uint64_t build_fingerprint(std::uint64_t vehicles, const std::optional<std::vector<std::uint8_t>>& grid);

// The cars that `stamp.ron` of the build folder lists, when it reads and holds this fingerprint.
std::optional<std::vector<ModVehicle>> current_build(const std::filesystem::path& build, std::uint64_t fingerprint,
                                                     std::string_view mod_id);
// The stamp of a build that made these cars.
Stamp stamp_of(std::uint64_t fingerprint, const std::vector<ModVehicle>& vehicles);

// Removes the stamp (ignoring any failure) and the `data` tree; the textures stay for the new
// build to reuse.
Result<void> clear_build(const std::filesystem::path& build);

// Removes every entry of the textures folder that is not `<stem>.png` or `<stem>.source` of a
// claimed stem.
Result<void> remove_stale_images(const std::filesystem::path& textures, const std::set<std::string>& claimed);

}  // namespace brenvik::mods
