#include "brenvik/game/peds/population/civilian_grid.hpp"

#include <unordered_map>
#include <unordered_set>

#include "brenvik/assets/traffic/car_grid.hpp"
#include "brenvik/core/log.hpp"

namespace brenvik::game {
namespace {

const core::log::Logger& population_log() {
  static const core::log::Logger logger("brenvik_game::peds::population");
  return logger;
}

}  // namespace

CivilianGrid build_civilian_grid(const assets::CarGrid& parsed) {
  CivilianGrid grid;
  std::uint64_t entries = 0;
  for (const auto& cluster : parsed.clusters) entries += cluster.entries.size();
  // Each name a reference copies costs one entry of this allowance; the file's own names are
  // always kept. No real grid comes near it.
  const std::uint64_t copy_allowance = 4096 + 16 * entries;
  std::uint64_t copied = 0;
  bool capped = false;
  std::unordered_map<std::uint32_t, std::size_t> first_of_number;  // the first group of each number
  for (const auto& cluster : parsed.clusters) {
    CivilianGroup group{cluster.name, cluster.number, {}};
    std::unordered_set<std::string> present;
    for (const auto& entry : cluster.entries) {
      if (const auto* model = std::get_if<assets::GridClusterModel>(&entry)) {
        group.names.push_back(model->name);
        present.insert(model->name);
        continue;
      }
      const auto number = std::get<assets::GridClusterRef>(entry).number;
      const auto earlier = first_of_number.find(number);
      if (earlier == first_of_number.end()) continue;
      for (const auto& name : grid.groups[earlier->second].names) {
        if (present.contains(name)) continue;
        if (copied == copy_allowance) {
          capped = true;
          break;
        }
        ++copied;
        group.names.push_back(name);
        present.insert(name);
      }
    }
    first_of_number.try_emplace(group.number, grid.groups.size());
    grid.groups.push_back(std::move(group));
  }
  if (capped)
    population_log().warn("peds: the civilian grid's references copy more than {} names; the rest are left out",
                          copy_allowance);
  grid.cells.reserve(parsed.cells.size());
  for (const auto& cell : parsed.cells) grid.cells.push_back(cell.cluster);
  grid.width = parsed.width;
  grid.height = parsed.height;
  return grid;
}

}  // namespace brenvik::game
