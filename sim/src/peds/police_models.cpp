#include "brenvik/sim/peds/police_models.hpp"

#include <algorithm>

#include "brenvik/core/text.hpp"

namespace brenvik::sim {

bool is_police_model_name(std::string_view name) {
  const std::string lower = core::ascii_lowercase(name);
  return lower.find("cop") != std::string::npos || lower.find("police") != std::string::npos;
}

PedModelSplit police_model_indices(std::vector<std::uint64_t> indices, std::span<const game::PedModel> models) {
  PedModelSplit split;
  for (const std::uint64_t i : indices)
    if (i < models.size() && is_police_model_name(models[i].path)) split.police.push_back(i);
  // An index listed twice is police twice, and a civilian only when it is no police index at
  // all. Sorted copies keep the test below n log n for long lists.
  std::vector<std::uint64_t> sorted = split.police;
  std::ranges::sort(sorted);
  for (const std::uint64_t i : indices)
    if (!std::ranges::binary_search(sorted, i)) split.civilians.push_back(i);
  split.all = std::move(indices);
  return split;
}

}  // namespace brenvik::sim
