#pragma once
// The civilian grid of "cast/civiliangrid.txt": a group number per 250 m cell and, per group,
// the flat list of pedestrian model names it stands for, with cluster references resolved.

#include <cstdint>
#include <string>
#include <vector>

namespace brenvik::assets {
struct CarGrid;
}

namespace brenvik::game {

struct CivilianGroup {
  std::string name;
  std::uint32_t number = 0;
  std::vector<std::string> names;  // repetitions kept: they weight the model choice
  bool operator==(const CivilianGroup&) const = default;
};

struct CivilianGrid {
  std::vector<std::uint8_t> cells;  // row-major, the group number of each cell
  std::vector<CivilianGroup> groups;  // in file order
  std::uint64_t width = 0, height = 0;
};

// A reference copies the names of the first group defined earlier with that number (each name
// once); references to later clusters, to the cluster itself or to unknown numbers add nothing.
// The names of all groups together are capped in proportion to the entries of the file, so that
// chains of references cannot make a small file into a huge grid.
CivilianGrid build_civilian_grid(const assets::CarGrid& parsed);

}  // namespace brenvik::game
