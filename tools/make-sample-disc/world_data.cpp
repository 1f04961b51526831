/*
 * Builds the sample city's five world files as bytes and adds them to the disc's EE archive. The
 * street links and the index cells take their tile number from one quadrant rule, and the group
 * centres follow the same numbering, so the three must change together. The disc's world form
 * decides the layout of the network and the index alone; the two car text files and the parked
 * cars come out the same in both. The car grid and the parked cars name models by the file names
 * in the car table.
 */
#include "world_data.hpp"

#include <cmath>

#include "brenvik/testkit/world/cars.hpp"
#include "brenvik/testkit/world/groups.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "brenvik/testkit/world/traffic.hpp"

namespace brenvik::tools {
namespace {

using namespace testkit::world;

testkit::Bytes text_bytes(std::string_view text) { return testkit::Bytes(text.begin(), text.end()); }

// The sample city's streets (shared with the road graph tests), with the blocks as tiles.
testkit::Bytes street_network(WorldForm form) {
  StreetGridOptions o = sample_city_streets();
  o.tile_of = sample_block_of;
  o.police_lanes = true;
  return street_network_in(std::move(o), form);
}

// Groups 1 to 4 are the blocks (group 0 has no file); 4 x 4 cells of 50 m name their block.
testkit::Bytes groups_index(WorldForm form) {
  GroupsSpec spec;
  spec.groups.push_back({});
  for (std::uint32_t block = 1; block <= 4; ++block) {
    // The low bit of block - 1 picks the side in x and the next bit the side in z, as in
    // sample_block_of: block 2 lands at (5000, -5000), block 3 at (-5000, 5000).
    const std::int32_t x = (block - 1) % 2 ? 5000 : -5000, z = (block - 1) / 2 ? 5000 : -5000;
    spec.groups.push_back({x, z, 0, 0, block, 0});
  }
  spec.first_tile = 0;
  spec.last_tile = 15;
  for (std::int32_t row = 0; row < 4; ++row)
    for (std::int32_t col = 0; col < 4; ++col) {
      // Centres fall at -7500, -2500, 2500 and 7500, never on the dividing line at 0. Row 0,
      // column 3 is (7500, -7500), which gives block 2.
      const std::int32_t x = -7500 + 5000 * col, z = -7500 + 5000 * row;
      spec.cells.push_back({x, z, sample_block_of(x, z), 0, 0});
    }
  return groups_index_in(std::move(spec), form);
}

}  // namespace

testkit::Bytes street_network_in(StreetGridOptions streets, WorldForm form) {
  if (form == WorldForm::versioned) return network_trn2(street_grid(streets), 2, Payload::zstd);
  streets.cycle_paths = false;
  return network_plain(street_grid(streets));
}

testkit::Bytes groups_index_in(GroupsSpec spec, WorldForm form) {
  if (form == WorldForm::versioned) return groups_big2(spec, Payload::zstd);
  // Dividing by 32.0 keeps the fraction for lround: 5000 becomes 156 (from 156.25) and -7500
  // becomes -234.
  const auto units = [](std::int32_t cm) { return static_cast<std::int32_t>(std::lround(cm / 32.0)); };
  for (auto& group : spec.groups) group.centre_x = units(group.centre_x), group.centre_z = units(group.centre_z);
  for (auto& cell : spec.cells) cell.centre_x = units(cell.centre_x), cell.centre_z = units(cell.centre_z);
  return groups_plain(spec);
}

testkit::Bytes sample_car_table() {
  struct Model {
    const char *name, *file, *traction, *speed, *paint, *group;
  };
  const Model models[] = {
      {"Hatchback", "hatch01", "F", "150", "r.g.b", "CIVIC"},  {"Saloon", "saloon01", "R", "180", "rg.b.gb", "CIVIC"},
      {"Black Cab", "taxi01", "R", "140", "d", "TAXI"},        {"Box Van", "van01", "R", "120", "b.g", "WORK"},
      {"Double Decker", "bus01", "R", "80", "r", "WORK"},  {"Taxi", "taxi", "R", "150", "r.g.b", "TAXI"},
      {"Panda Car", "cfiesta", "F", "170", "b", "POLICE"}, {"Area Car", "cvectra", "F", "200", "b", "POLICE"},
  };
  std::vector<CarsCsvRow> rows;
  for (const auto& m : models) {
    CarsCsvRow row = car_row(m.name, m.file);
    row[4] = m.speed;
    row[6] = m.traction;
    row[23] = m.group;
    row[27] = m.paint;
    rows.push_back(row);
  }
  return text_bytes(cars_csv(rows));
}

namespace {

// The game's 36 x 22 grid of 250 m cells from (-4500 m, -2250 m): the city centre cells name the
// "centre" cluster, all others "city".
testkit::Bytes car_grid() {
  CarGridSpec spec;
  spec.width = 36;
  spec.height = 22;
  spec.quoted = true;
  for (std::uint32_t row = 0; row < 22; ++row)
    for (std::uint32_t col = 0; col < 36; ++col) {
      // Column 17 starts at -4500 + 17 x 250 = -250 m and row 8 at -2250 + 8 x 250 = -250 m, so
      // these four cells reach 250 m each way from the origin and hold the whole street grid.
      const bool centre = (col == 17 || col == 18) && (row == 8 || row == 9);
      spec.cells.push_back({static_cast<std::uint8_t>(centre ? 2 : 1), 0});
    }
  spec.clusters = {{1, "city", {"hatch01", "saloon01", "3"}}, {2, "centre", {"taxi01", "1"}}, {3, "work", {"van01", "bus01"}}};
  return text_bytes(cargrid_text(spec));
}

testkit::Bytes parked_cars() {
  const std::vector<PlacedCar> cars = {
      {"hatch01", 1, -5000, 0, -9400, 0, 0.0f, 0, 101},
      {"saloon01", 2, 5000, 0, 9400, 0, 3.14159f, 0, 102},
      {"van01", 3, 9400, 0, -2500, 0, 1.5708f, 0, 103},
      {"taxi01", 4, -600, 0, 3000, 0, -1.5708f, 0, 104},
  };
  return carclusters_versioned(cars, Payload::zstd);
}

}  // namespace

// A point exactly on an axis counts to the lower side, so (0, 0) is block 1, while (5000, 5000) is
// 1 + 1 + 2 = 4.
std::uint32_t sample_block_of(double x_cm, double z_cm) { return 1 + (x_cm > 0 ? 1 : 0) + (z_cm > 0 ? 2 : 0); }

void add_world_data(SampleDisc& disc) {
  disc.ee.add_file("traffic\\trafficnetwork.dat", street_network(disc.world_form));
  disc.ee.add_file("bigfiles\\groups.dat", groups_index(disc.world_form));
  disc.ee.add_file("cars\\cars.csv", sample_car_table());
  disc.ee.add_file("cars\\grid\\cargrid.txt", car_grid());
  disc.ee.add_file("traffic\\carclusters.bin", parked_cars());
}

}  // namespace brenvik::tools
