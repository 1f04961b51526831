#pragma once
// One mod of the resolved active set, in load order, and the label of each that the log of
// active mods prints.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenvik/mods/lib/manifest.hpp"

namespace brenvik::mods {

struct ActiveMod {
  Manifest manifest;  // its id is the mod's id
  std::filesystem::path folder;
  // The folder of the mod's built vehicle files, once the vehicle build has made them.
  std::optional<std::filesystem::path> built;

  const std::string& id() const { return manifest.id; }
};

// "{id}@{version}" of each mod, in the order given.
std::vector<std::string> mod_labels(std::span<const ActiveMod> mods);

}  // namespace brenvik::mods
