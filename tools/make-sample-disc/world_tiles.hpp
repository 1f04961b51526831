#pragma once
// The sample city's world tiles "bigfiles/1.big" to "bigfiles/4.big", one per street block, each
// stored relative to its block centre (at its place in the world in the plain form, whose tiles
// are not moved when loaded): the street surface, pavement kerbs, a building with its walls,
// street lamps placed as props, lights, and a road block site. Block 4's file is stored
// zstd-compressed.

#include "sample_disc.hpp"

namespace brenvik::tools {

void add_world_tiles(SampleDisc& disc);

}  // namespace brenvik::tools
