#pragma once
// The generated city: the sample disc with its world replaced by a large street grid for the
// soak tests and benchmarks of the simulation. 41 x 41 junctions 150 m apart from (0, 0) to
// (6000, 6000) m with footways, signals, cycle paths and double lanes on every fifth street
// (TRN2, links tiled by their group); 12 x 12 groups of 500 m, each a flat floor tile at height 0
// with one road block site (BIG2 groups.dat); a car grid naming a cluster in every cell; 2,000
// parked cars on the lanes (compressed car clusters). In the plain form the network and the groups
// index are written plain (nodes in 20 cm units, centres in 32 cm units), without cycle paths.

#include <cstdint>

#include "sample_disc.hpp"

namespace brenvik::tools {

inline constexpr std::uint32_t generated_city_groups_per_side = 12;
inline constexpr double generated_city_group_cm = 50000;
inline constexpr std::uint32_t generated_city_parked_cars = 2000;

// The group (and tile file) 1 to 144 of a point of the city in centimetres, clamped into it.
std::uint32_t generated_city_group_of(double x_cm, double z_cm);

void add_generated_city(SampleDisc& disc);

// The whole disc: every content area of the sample disc but its world, then the generated city.
testkit::disc::DiscContents build_generated_city_disc(WorldForm form = WorldForm::versioned);

}  // namespace brenvik::tools
