#pragma once
// Building one folder of a mod's `vehicles` folder into one game car: its `vehicle.ron`, its glTF
// model, its paints, the sound data of an original car, its textures, and the car model file
// `<name>.bnt` in the build's cars folder.

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/mods/vehicles/replacement.hpp"
#include "brenvik/mods/vehicles/vehicle_def.hpp"

namespace brenvik::mods {

inline constexpr std::size_t kMaxPaints = 10;

// What one vehicle folder's build hands to the build of the mod.
struct BuiltVehicle {
  VehicleDef def;                          // as read; all defaults without a vehicle.ron
  std::vector<std::string> warnings;       // the import's, then the build's
  std::map<std::string, std::string> set;  // color, reserved_cluts, clut_rgb when the car brings paints
  bool replaces_original = false;          // the folder name is an original car's file
};

// The first row of the disc's car table whose file equals `file` (ASCII case ignored).
const assets::CarRow* original_car(std::span<const assets::CarRow> rows, std::string_view file);

// The paint code of a paint list: one group per paint joined by "."; a group is "_" when the
// largest component is below 0.2, else the letters r, g, b of the components of at least 0.6
// times the largest.
std::string paint_code(std::span<const Paint> paints);

// The model file of a vehicle folder `<mod>/vehicles/<name>`: `model` of vehicle.ron joined to the
// folder (it must stay inside the folder as written and once links are followed; a refusal says
// whether it leaves the vehicle's folder or the mod), else model.glb, else model.gltf (each a
// file, not a link; a link in their place is named, with where it leads).
Result<std::filesystem::path> vehicle_model_path(const std::filesystem::path& folder, const VehicleDef& def);

// Every file below the folder, folders entered in place in listing order (a link is not entered).
Result<std::vector<std::filesystem::path>> list_tree_files(const std::filesystem::path& folder);

Result<BuiltVehicle> build_vehicle(std::string_view name, const std::filesystem::path& folder,
                                   const std::filesystem::path& cars_folder, ReplacementSink& sink,
                                   const assets::Disc& disc, std::span<const assets::CarRow> rows);

}  // namespace brenvik::mods
