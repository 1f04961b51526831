#pragma once
// Finds the windscreen wipers of a converted car (pieces of the body and cabin meshes lying on
// the lower windscreen with a wiper's size and shape) and removes their triangles, level of
// detail by level of detail.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "brenvik/gta5/convert/car_model.hpp"

namespace brenvik::gta5 {

struct NodeTriangles {
  std::vector<std::array<double, 9>> triangles;  // three vertices (x, y, z) each
  std::vector<std::pair<std::uint64_t, std::uint64_t>> refs;  // (primitive, triangle in it)
};

// The whole triangles of the first node named exactly `name` whose primitives are present.
std::optional<NodeTriangles> collect_node_triangles(const std::vector<CarNode>& nodes, std::string_view name);

// Removes the wiper triangles and returns how many went.
std::uint64_t split_wipers(CarModel& model);

}  // namespace brenvik::gta5
