#pragma once
// A road block site as a disc's tiles hold it: a police car parked across a street, two officers'
// posts beside it and, where the tile has one, a slot naming its barrier instance (flag 4), a
// marker the police place nothing for and never switch.

#include <optional>
#include <vector>

#include "brenvik/testkit/world/tile.hpp"

namespace brenvik::tools {

// The site's slots around `street` (cm, a point on the street's centre line) of a street running
// along z (north-south) or along x, then an empty slot.
enum class StreetRuns { north_south, east_west };
std::vector<std::optional<testkit::world::RoadBlockSpec>> road_block_site(
    testkit::world::F3 street, StreetRuns runs, std::optional<std::uint32_t> barrier = std::nullopt);

}  // namespace brenvik::tools
