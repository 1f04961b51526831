#pragma once
// The "trees" chunk of a world tile run: species names and the placed trees.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

struct TreeRecord {
  std::array<float, 3> position{};  // cm
  std::array<float, 2> params{};
  std::uint32_t word = 0;
  std::uint16_t species = 0;  // index into TreeSet::species
};

struct TreeSet {
  std::vector<std::string> species;
  std::vector<TreeRecord> trees;
};

// `count` is the chunk's header value, the number of trees.
core::Result<TreeSet> parse_trees(std::span<const std::uint8_t> data, std::uint32_t count);

}  // namespace brenvik::assets
