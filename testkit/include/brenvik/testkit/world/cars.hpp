#pragma once
// Writers of the car tables: "cars/cars.csv", the grid text of "cars/grid/cargrid.txt" and
// "traffic/carclusters.bin" in the plain form "carclus" and the versioned form "carclu2".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/testkit/bytes.hpp"
#include "brenvik/testkit/world/zstd.hpp"

namespace brenvik::testkit::world {

// The 28 columns of a row as text (the writer adds the closing END).
struct CarsCsvRow {
  std::array<std::string, 28> fields;
  std::string& operator[](std::size_t column) { return fields[column]; }
};

// A plausible row for a model: every number column filled, traction R, paint code "r.g.b".
CarsCsvRow car_row(std::string_view name, std::string_view file);

inline constexpr std::string_view cars_csv_header =
    "NAME,FILENAME,HP,MAXREV,SPEED,AVAIL,TRACTION,WEIGHT,CYLINDERS,COOLING,ENGINEMODEL,RPM,COG,BRAKE,ROLL,"
    "SUSPENSION,DAMPER,COLOR,WCOLOR,WWIDTH,DMGOUT,DMGIN,RESERVEDCLUTS,GROUP,TURNING,KILLSPEED,MAXACTIVE,CLUTRGB,END";

// The header line, then one line per row joined with `line_end`.
std::string cars_csv(const std::vector<CarsCsvRow>& rows, std::string_view line_end = "\r\n");

struct GridClusterText {
  std::uint32_t number = 0;
  std::string name;
  std::vector<std::string> entries;  // model names or cluster numbers as text
};

struct CarGridSpec {
  std::uint32_t width = 0, height = 0;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> cells;  // row-major (cluster, aux)
  std::vector<GridClusterText> clusters;
  bool end_marker = true;  // a closing "0,END" definition
  bool quoted = false;     // every piece in double quotes, as the table patches expect the game's file
};

std::string cargrid_text(const CarGridSpec& spec);

struct PlacedCar {
  std::string name;  // cut to the field width
  std::uint32_t code = 0;
  double x = 0, y = 0, z = 0;  // cm
  std::uint32_t value0 = 0;
  float value1 = 0;
  std::uint32_t value2 = 0, value3 = 0;
};

Bytes carclusters_plain(const std::vector<PlacedCar>& cars);
Bytes carclusters_body(const std::vector<PlacedCar>& cars, std::uint32_t version = 1);
Bytes carclusters_versioned(const std::vector<PlacedCar>& cars, Payload payload);

}  // namespace brenvik::testkit::world
