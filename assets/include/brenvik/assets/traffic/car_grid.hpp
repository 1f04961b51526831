#pragma once
// The grid text format of "cars/grid/cargrid.txt" (and "cast/civiliangrid.txt"): cells over the
// city naming a cluster each, then cluster definitions of model names and cluster references.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

struct GridCell {
  std::uint8_t cluster = 0;
  std::uint8_t aux = 0;
};

struct GridClusterModel {
  std::string name;  // ASCII letters lower-cased
  bool operator==(const GridClusterModel&) const = default;
};
struct GridClusterRef {
  std::uint32_t number = 0;
  bool operator==(const GridClusterRef&) const = default;
};
using GridClusterEntry = std::variant<GridClusterModel, GridClusterRef>;

struct GridCluster {
  std::string name;  // as written between the first ',' and the first '='
  std::vector<GridClusterEntry> entries;
  std::uint32_t number = 0;
};

struct CarGrid {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<GridCell> cells;  // row-major: (row, column) at row * width + column
  std::vector<GridCluster> clusters;
};

core::Result<CarGrid> parse_cargrid(std::span<const std::uint8_t> bytes);

// Appends the model names of cluster `number`, following references while depth <= 7.
void collect_cluster_car_models(const CarGrid& grid, std::uint32_t number, std::uint64_t depth,
                                std::vector<std::string>& out);
std::vector<std::string> cluster_car_models(const CarGrid& grid, std::uint32_t number);

// The name of the cluster of the 250 m cell under a world point in metres (y unused).
std::optional<std::string_view> grid_cluster_at(const CarGrid& grid, float x, float y, float z);

}  // namespace brenvik::assets
