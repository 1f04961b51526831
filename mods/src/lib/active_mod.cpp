#include "brenvik/mods/lib/active_mod.hpp"

#include <fmt/format.h>

namespace brenvik::mods {

std::vector<std::string> mod_labels(std::span<const ActiveMod> mods) {
  std::vector<std::string> labels;
  labels.reserve(mods.size());
  for (const auto& mod : mods) labels.push_back(fmt::format("{}@{}", mod.manifest.id, mod.manifest.version));
  return labels;
}

}  // namespace brenvik::mods
