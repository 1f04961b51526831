#pragma once
// The car pack mod's manifest and its traffic grid patch, which lists every district's own
// cars twice more so that the extra pack cars stay a small share of the traffic.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/core/error.hpp"

namespace brenvik::gta5 {

inline constexpr std::string_view kPackModId = "gta5-realistic-cars";

// District name to its car names, from the quoted cluster definitions of cargrid.txt.
using DistrictMap = std::map<std::string, std::vector<std::string>>;

// The districts of a cargrid.txt (Latin-1 bytes), each list doubled.
DistrictMap cargrid_districts(std::string_view latin1);

// The text of cargrid.txt.patch.ron; with no district the map is written empty.
std::string cargrid_patch_text(const DistrictMap& districts);

// Writes "mod.ron" in the build folder.
core::Result<void> write_pack_mod_ron(const std::filesystem::path& build_folder);

// Reads "cars/grid/cargrid.txt" from the disc and writes
// "data/ee/cars/grid/cargrid.txt.patch.ron" in the build folder.
core::Result<void> write_cargrid_patch(const assets::Disc& disc, const std::filesystem::path& build_folder);

}  // namespace brenvik::gta5
