/*
 * Turns a parsed car grid into the civilian grid: each cluster becomes a group of model names, and
 * its references are replaced by copies of the names of the groups they point at. A first pass
 * over the clusters sizes the limits on copying, and a second resolves the references in file
 * order, so a reference sees just the groups finished before it. The cells then carry over their
 * cluster numbers, not group positions.
 */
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
  std::uint64_t entries = 0, name_bytes = 0;
  for (const auto& cluster : parsed.clusters) {
    entries += cluster.entries.size();
    for (const auto& entry : cluster.entries)
      if (const auto* model = std::get_if<assets::GridClusterModel>(&entry)) name_bytes += model->name.size();
  }
  // Each name a reference copies costs one entry of the first allowance and its length of the
  // second (one long name copied by many short references); the file's own names are always
  // kept. No real grid comes near either.
  const std::uint64_t copy_allowance = 4096 + 16 * entries;
  // With 10 entries and 200 bytes of names the limits are 4096 + 160 = 4256 copies and 1048576 +
  // 3200 = 1051776 bytes.
  const std::uint64_t byte_allowance = (std::uint64_t{1} << 20) + 16 * name_bytes;
  std::uint64_t copied = 0, copied_bytes = 0;
  bool capped = false, bytes_capped = false;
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
      // A forward reference adds nothing, and a cluster is not registered until it is finished, so
      // references cannot form a cycle.
      if (earlier == first_of_number.end()) continue;
      for (const auto& name : grid.groups[earlier->second].names) {
        if (present.contains(name)) continue;
        if (copied == copy_allowance) {
          capped = true;
          break;
        }
        // copied_bytes never passes the allowance, so the subtraction cannot wrap below zero.
        if (name.size() > byte_allowance - copied_bytes) {
          bytes_capped = true;
          break;
        }
        ++copied;
        copied_bytes += name.size();
        group.names.push_back(name);
        present.insert(name);
      }
    }
    // When a number repeats, try_emplace keeps the first group's index, and later references
    // resolve to that one.
    first_of_number.try_emplace(group.number, grid.groups.size());
    grid.groups.push_back(std::move(group));
  }
  if (capped)
    population_log().warn("peds: the civilian grid's references copy more than {} names; the rest are left out",
                          copy_allowance);
  if (bytes_capped)
    population_log().warn("peds: the civilian grid's references copy more than {} bytes of names; the rest are left out",
                          byte_allowance);
  grid.cells.reserve(parsed.cells.size());
  for (const auto& cell : parsed.cells) grid.cells.push_back(cell.cluster);
  grid.width = parsed.width;
  grid.height = parsed.height;
  return grid;
}

}  // namespace brenvik::game
