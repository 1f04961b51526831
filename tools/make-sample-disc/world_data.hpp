#pragma once
// The sample city's world data: a 3 x 3 street grid 100 m apart around the world origin, four
// street blocks (tile files 1 to 4), the groups index over them, the car table, car grid and
// parked cars.

#include <cstdint>

#include "brenvik/testkit/world/groups.hpp"
#include "brenvik/testkit/world/traffic.hpp"
#include "sample_disc.hpp"

namespace brenvik::tools {

// Junctions at x, z = -100, 0, 100 m; block (tile file) 1 + (x > 0) + 2 (z > 0).
inline constexpr double sample_street_spacing_cm = 10000;
inline constexpr double sample_city_min_cm = -10000;
std::uint32_t sample_block_of(double x_cm, double z_cm);

void add_world_data(SampleDisc& disc);

// "traffic/trafficnetwork.dat" of a street grid in `form`: TRN2 version 2 (zstd), or plain
// without the cycle paths, which that form cannot mark.
testkit::Bytes street_network_in(testkit::world::StreetGridOptions streets, WorldForm form);

// "bigfiles/groups.dat" of groups and cells centred in centimetres, in `form`: BIG2 (zstd), or
// plain with the centres rounded to that form's 32 cm units.
testkit::Bytes groups_index_in(testkit::world::GroupsSpec spec, WorldForm form);

// "cars/cars.csv": the sample's six car models.
testkit::Bytes sample_car_table();

}  // namespace brenvik::tools
