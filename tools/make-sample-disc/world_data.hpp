#pragma once
// The sample city's world data: a 3 x 3 street grid 100 m apart around the world origin, four
// street blocks (tile files 1 to 4), the groups index over them, the car table, car grid and
// parked cars.

#include <cstdint>

#include "sample_disc.hpp"

namespace brenvik::tools {

// Junctions at x, z = -100, 0, 100 m; block (tile file) 1 + (x > 0) + 2 (z > 0).
inline constexpr double sample_street_spacing_cm = 10000;
inline constexpr double sample_city_min_cm = -10000;
std::uint32_t sample_block_of(double x_cm, double z_cm);

void add_world_data(SampleDisc& disc);

// "cars/cars.csv": the sample's six car models.
testkit::Bytes sample_car_table();

}  // namespace brenvik::tools
