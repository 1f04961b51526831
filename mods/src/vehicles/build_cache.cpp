/*
 * Decides whether a mod's earlier vehicle build can be used again, and removes what an outdated
 * one left behind. A fingerprint of the vehicle folder is hashed together with the car grid and
 * compared with the one in the build's stamp; when they agree, the vehicle list comes straight
 * from the stamp. Changing the order or width of anything hashed changes the fingerprints, so
 * existing builds are made anew.
 */
#include "brenvik/mods/vehicles/build_cache.hpp"

#include <algorithm>

#include "brenvik/assets/gs/texture_hash.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/lib/file_limits.hpp"
#include "brenvik/mods/vehicles/build_vehicle.hpp"
#include "vehicles/build_files.hpp"

namespace brenvik::mods {
namespace {

using namespace vehicles_detail;

void put_le(assets::Xxh3Stream& hash, std::uint64_t value, int bytes) {
  std::uint8_t out[8];
  // The low byte goes first whatever the machine's byte order: 0x0102 in two bytes is 02 01. The
  // buffer limits `bytes` to 8.
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  hash.update(std::span<const std::uint8_t>(out, static_cast<std::size_t>(bytes)));
}

}  // namespace

Result<std::uint64_t> vehicles_fingerprint(const std::filesystem::path& vehicles) {
  std::vector<std::filesystem::path> files = BRENVIK_TRY(list_tree_files(vehicles));
  std::sort(files.begin(), files.end());  // component by component, each by its bytes
  assets::Xxh3Stream hash;
  // With the format number in the hash, a new number outdates every existing stamp.
  put_le(hash, kFingerprintFormat, 4);
  for (const std::filesystem::path& file : files) {
    // Size and modified time stand in for the contents, which are not read.
    const core::Metadata meta = BRENVIK_TRY(core::link_metadata(file));
    // Relative paths keep the fingerprint the same when the whole folder moves.
    const std::string relative = file.lexically_relative(vehicles).string();
    hash.update(std::span(reinterpret_cast<const std::uint8_t*>(relative.data()), relative.size()));
    put_le(hash, meta.size, 8);
    // A time of zero or below is hashed as 0.
    put_le(hash, meta.modified_ns > 0 ? static_cast<std::uint64_t>(meta.modified_ns) : 0, 8);
  }
  return hash.digest();
}

std::uint64_t build_fingerprint(std::uint64_t vehicles, const std::optional<std::vector<std::uint8_t>>& grid) {
  assets::Xxh3Stream hash;
  put_le(hash, vehicles, 8);
  // This byte tells a missing grid from an empty one, since neither adds any further bytes.
  put_le(hash, grid.has_value(), 1);
  if (grid) hash.update(*grid);
  return hash.digest();
}

std::optional<std::vector<ModVehicle>> current_build(const std::filesystem::path& build, std::uint64_t fingerprint,
                                                     std::string_view mod_id) {
  auto bytes = core::read_file(build / "stamp.ron", kMaxModTextBytes);
  // A stamp that is missing, unreadable or malformed is no error here: it just means that a new
  // build is needed.
  if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
  auto stamp = parse_stamp(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!stamp || stamp->fingerprint != fingerprint) return std::nullopt;
  std::vector<ModVehicle> vehicles;
  for (const auto& [name, replaces] : stamp->vehicles) {
    const bool left_hand = std::ranges::find(stamp->left_hand_drive, name) != stamp->left_hand_drive.end();
    vehicles.push_back({name, std::string(mod_id), replaces, left_hand});
  }
  return vehicles;
}

// The counterpart of current_build. The mod id is not stored, as current_build gets it from its
// caller.
Stamp stamp_of(std::uint64_t fingerprint, const std::vector<ModVehicle>& vehicles) {
  Stamp stamp{fingerprint, {}, {}};
  for (const ModVehicle& vehicle : vehicles) {
    stamp.vehicles.emplace_back(vehicle.name, vehicle.replaces_original);
    if (vehicle.left_hand_drive) stamp.left_hand_drive.push_back(vehicle.name);
  }
  return stamp;
}

// The stamp goes first, so that a build broken off later is not taken for a finished one. Its
// result is ignored because a first build has no stamp to remove.
Result<void> clear_build(const std::filesystem::path& build) {
  (void)remove_file(build / "stamp.ron");
  const std::filesystem::path data = build / "data";
  if (!core::link_metadata(data)) return {};
  return remove_tree(data);  // its error carries the path of `data` as context
}

// The textures folder outlives clear_build, so images that no vehicle claimed in this build are
// removed here one by one.
Result<void> remove_stale_images(const std::filesystem::path& textures, const std::set<std::string>& claimed) {
  const std::vector<core::DirEntry> entries = BRENVIK_TRY(core::list_dir(textures));
  for (const core::DirEntry& entry : entries) {
    bool keep = false;
    if (core::is_valid_utf8(entry.name)) {
      // The name is split at its first dot: with "ab" claimed, "ab.png" and "ab.source" stay, but
      // "ab.png.tmp" has the ending "png.tmp" and goes.
      const std::size_t dot = entry.name.find('.');
      if (dot != std::string::npos) {
        const std::string_view ending = std::string_view(entry.name).substr(dot + 1);
        keep = claimed.contains(entry.name.substr(0, dot)) && (ending == "png" || ending == "source");
      }
    }
    if (!keep) BRENVIK_CHECK(remove_file(entry.path));
  }
  return {};
}

}  // namespace brenvik::mods
