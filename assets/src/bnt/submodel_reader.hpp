#pragma once
// Reading one "model" chunk: the mesh chain, each mesh's packet chain and the strip decoding.

#include <cstdint>
#include <span>

#include "brenvik/assets/bnt/model.hpp"

namespace brenvik::assets {

// Every packet read takes its size from `packet_budget` (the model file's size, shared by all its
// submodels), so no chain of links makes a small file decode more than its own bytes.
Result<BntSubmodel> read_submodel(std::span<const std::uint8_t> data, std::uint32_t value,
                                  std::uint64_t& packet_budget);

// Appends the triangles of one packet's strip, whose first vertex has mesh index `base`.
void decode_strip(std::span<const BntVertex> packet, std::uint32_t base, std::int16_t winding,
                  std::vector<std::array<std::uint32_t, 3>>& triangles);

}  // namespace brenvik::assets
