#pragma once
// The table patches that a mod's vehicle build generates: one row of `cars/cars.csv` per car
// (changed columns of the original it replaces, or a new row made from a copy of another) and the
// cars added to the traffic districts of `cars/grid/cargrid.txt`.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/mods/vehicles/vehicle_def.hpp"

namespace brenvik::mods {

using PatchRow = std::map<std::string, std::string>;  // cars.csv column name -> value
using GridAdditions = std::map<std::string, std::vector<std::string>>;  // district key -> car files

// The car's file name in the game's tables: the folder name with a-z upper-cased.
std::string car_file_name(std::string_view folder_name);

// The row entries a vehicle.ron gives (the columns of the fields it sets).
PatchRow patch_row(const VehicleDef& def);
// The grid additions of a car's traffic entry: 1 to 8 copies of its file name under each district
// (under "*" without districts).
void add_to_grid(GridAdditions& grid, const std::string& file, const Traffic& traffic);

// The text of `cars.csv.patch.ron`, appended to car by car in build order.
class CarsPatchText {
 public:
  void replace(const std::string& file, const PatchRow& row);
  void add(const std::string& file, const std::string& like, const PatchRow& row);
  std::string text() const;

 private:
  std::string set_;
  std::string add_;
};

// The one line of `cargrid.txt.patch.ron`.
std::string cargrid_patch_text(const GridAdditions& grid);

}  // namespace brenvik::mods
