#pragma once
// The pedestrian models of a bubble sorted into police and civilian ones by their names.

#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/game/peds/population/ped_models.hpp"

namespace brenvik::sim {

struct PedModelSplit {
  std::vector<std::uint64_t> all;        // the indices given
  std::vector<std::uint64_t> police;     // those whose model's name holds "cop" or "police", in order
  std::vector<std::uint64_t> civilians;  // the others, in order
  bool operator==(const PedModelSplit&) const = default;
};

// Whether a model name, lower-cased, holds "cop" or "police".
bool is_police_model_name(std::string_view name);

// Every index must be a position in `models`; an index outside it counts as a civilian.
PedModelSplit police_model_indices(std::vector<std::uint64_t> indices, std::span<const game::PedModel> models);

}  // namespace brenvik::sim
