#include "generated_city.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "brenvik/testkit/world/cars.hpp"
#include "brenvik/testkit/world/groups.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "brenvik/testkit/world/tile.hpp"
#include "brenvik/testkit/world/traffic.hpp"
#include "road_block_records.hpp"
#include "world_data.hpp"

namespace brenvik::tools {
// Its own namespace: make-sample-disc builds as one unit, beside the sample world's helpers.
namespace generated {
namespace {

using namespace testkit::world;

constexpr std::uint32_t side = generated_city_groups_per_side;
constexpr double group_cm = generated_city_group_cm;
constexpr double street_spacing_cm = 15000;
constexpr std::uint32_t junctions_per_side = 41;
// Lanes run 1.5 m to the right of a street's centre line.
constexpr double lane_offset_cm = 150;

testkit::Bytes city_text(std::string_view text) { return testkit::Bytes(text.begin(), text.end()); }

StreetGridOptions streets() {
  StreetGridOptions o = generated_city_streets();
  o.columns = o.rows = junctions_per_side;
  o.spacing_cm = street_spacing_cm;
  o.footways = true;
  o.tile_of = generated_city_group_of;
  o.police_lanes = true;
  return o;
}

testkit::Bytes network(WorldForm form) { return street_network_in(streets(), form); }

double group_centre_cm(std::uint32_t index) { return (index + 0.5) * group_cm; }

testkit::Bytes groups_index(WorldForm form) {
  GroupsSpec spec;
  spec.groups.push_back({});  // group 0 has no file
  for (std::uint32_t row = 0; row < side; ++row)
    for (std::uint32_t col = 0; col < side; ++col) {
      const auto x = static_cast<std::int32_t>(group_centre_cm(col)), z = static_cast<std::int32_t>(group_centre_cm(row));
      const std::uint32_t group = 1 + col + side * row;
      spec.groups.push_back({x, z, 0, 0, group, 0});
      spec.cells.push_back({x, z, group, 0, 0});
    }
  spec.first_tile = 0;
  spec.last_tile = side * side - 1;
  return groups_index_in(std::move(spec), form);
}

// The group's road block: on the first north-south street past its west edge, half a block north
// of the first east-west street past its south edge (so never on the city's edge, whose ground
// ends at the street), as placed in the tile whose centre is at `centre`.
F3 block_street(std::uint32_t group, F3 centre) {
  const double min_x = ((group - 1) % side) * group_cm, min_z = ((group - 1) / side) * group_cm;
  const auto street_past = [](double edge) {
    return std::floor(edge / street_spacing_cm) * street_spacing_cm + street_spacing_cm;
  };
  const double street_x = street_past(min_x);
  const double street_z = street_past(min_z) + street_spacing_cm / 2;
  const double centre_x = group_centre_cm((group - 1) % side), centre_z = group_centre_cm((group - 1) / side);
  return {static_cast<float>(street_x - centre_x) + centre[0], 0, static_cast<float>(street_z - centre_z) + centre[2]};
}

// A flat floor over the whole group at height 0, and one road block site; around the group's
// centre in the plain form, whose tiles hold world positions, else around (0, 0).
testkit::Bytes group_tile(std::uint32_t group, WorldForm form) {
  TileWriter w;
  CollisionSpec floor;
  const float h = static_cast<float>(group_cm / 2);
  float x = 0, z = 0;
  if (form == WorldForm::plain) {
    x = static_cast<float>(group_centre_cm((group - 1) % side));
    z = static_cast<float>(group_centre_cm((group - 1) / side));
  }
  floor.vertices = {{x - h, 0, z - h}, {x + h, 0, z - h}, {x + h, 0, z + h}, {x - h, 0, z + h}};
  floor.faces.push_back({{0, 1, 0}, 1, 0x0003});
  w.chunk("hcoll02", collision_chunk(floor));
  w.chunk("roadblk", road_blocks_chunk(road_block_site(block_street(group, {x, 0, z}), StreetRuns::north_south)));
  const std::string names = "ArtGrid" + std::to_string(group) + "\tRodGrid" + std::to_string(group);
  w.chunk("fileEnd", file_end_chunk({{x, 0, z, h * 1.5f}, 0, names, group}));
  return w.take();
}

// The game's 36 x 22 grid of 250 m cells: every cell names the sample's city cluster.
testkit::Bytes car_grid() {
  CarGridSpec spec;
  spec.width = 36;
  spec.height = 22;
  spec.quoted = true;
  spec.cells.assign(36 * 22, {1, 0});
  spec.clusters = {{1, "city", {"hatch01", "saloon01", "taxi01", "3"}}, {3, "work", {"van01", "bus01"}}};
  return city_text(cargrid_text(spec));
}

// Cars on the eastbound lanes of the east-west streets, between the junctions, facing east.
testkit::Bytes parked_cars() {
  const char* models[] = {"hatch01", "saloon01", "van01", "taxi01"};
  std::vector<PlacedCar> cars;
  const std::uint32_t per_street = (generated_city_parked_cars + junctions_per_side - 1) / junctions_per_side;
  const double step_cm = street_spacing_cm * (junctions_per_side - 1) / per_street;
  for (std::uint32_t k = 0; k < generated_city_parked_cars; ++k) {
    const std::uint32_t street = k % junctions_per_side, slot = k / junctions_per_side;
    const double x = step_cm * (slot + 0.5), z = street * street_spacing_cm - lane_offset_cm;
    cars.push_back({models[k % 4], k + 1, x, 0, z, 0, std::numbers::pi_v<float> / 2, 0, 10000 + k});
  }
  return carclusters_versioned(cars, Payload::zstd);
}

}  // namespace
}  // namespace generated

std::uint32_t generated_city_group_of(double x_cm, double z_cm) {
  auto index = [](double v) {
    const double last = generated_city_groups_per_side - 1;
    return static_cast<std::uint32_t>(std::clamp(std::floor(v / generated_city_group_cm), 0.0, last));
  };
  return 1 + index(x_cm) + generated_city_groups_per_side * index(z_cm);
}

void add_generated_city(SampleDisc& disc) {
  disc.ee.add_file("traffic\\trafficnetwork.dat", generated::network(disc.world_form));
  disc.ee.add_file("bigfiles\\groups.dat", generated::groups_index(disc.world_form));
  for (std::uint32_t group = 1; group <= generated::side * generated::side; ++group)
    disc.ee.add_file("bigfiles\\" + std::to_string(group) + ".big", generated::group_tile(group, disc.world_form));
  disc.ee.add_file("cars\\cars.csv", sample_car_table());
  disc.ee.add_file("cars\\grid\\cargrid.txt", generated::car_grid());
  disc.ee.add_file("traffic\\carclusters.bin", generated::parked_cars());
}

testkit::disc::DiscContents build_generated_city_disc(WorldForm form) {
  SampleDisc disc;
  disc.world_form = form;
  disc.ee.label("[PACK_EE]");
  disc.iop.label("[PACK_IOP]");
  for (const ContentArea& area : content_areas())
    if (area.name != "world data" && area.name != "world tiles") area.add(disc);
  add_generated_city(disc);
  return {disc.boot_file, disc.ee.build(), disc.iop.build()};
}

}  // namespace brenvik::tools
