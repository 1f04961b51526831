/*
 * Sorts players into bubbles by distance and carries bubble ids from one call to the next.
 * `join_pairs` links near players into sets, each set becomes a group, and the groups choose ids
 * in turn from the bubbles their members were in last time. Comparing those choices with the
 * stored groups gives the changes returned. The grouping is both input and output: `previous` and
 * `groups` are read until the end and replaced just before the return, while `last_id` advances as
 * fresh ids are handed out.
 */
#include "brenvik/multisim/bubbles/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "brenvik/core/num.hpp"
#include "near_pairs.hpp"

namespace brenvik::multisim {
namespace {

struct Candidate {
  std::uint32_t id = 0;
  std::uint32_t votes = 0;
};

// The previous bubbles a group's members came from, most votes first, then lower id.
std::vector<Candidate> candidates_of(const std::vector<std::size_t>& group, std::span<const PlayerPoint> players,
                                     const std::unordered_map<std::uint32_t, std::uint32_t>& previous) {
  std::vector<Candidate> out;
  // A player missing from `previous` casts no vote, so a group made only of new players has no
  // candidates.
  for (std::size_t i : group) {
    const auto it = previous.find(players[i].id);
    if (it == previous.end()) continue;
    auto c = std::find_if(out.begin(), out.end(), [&](const Candidate& c) { return c.id == it->second; });
    if (c == out.end()) out.push_back({it->second, 1});
    else ++c->votes;
  }
  std::sort(out.begin(), out.end(),
            [](const Candidate& a, const Candidate& b) { return a.votes != b.votes ? a.votes > b.votes : a.id < b.id; });
  return out;
}

std::vector<std::uint32_t> ascending_without(std::vector<std::uint32_t> ids, std::uint32_t own) {
  ids.erase(std::remove(ids.begin(), ids.end(), own), ids.end());
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

std::vector<BubbleChange> group_bubbles(BubbleGrouping& grouping, std::span<const PlayerPoint> players) {
  const float r = grouping.radius, m = grouping.margin;
  // Two distances keep a pair from flickering: with radius 100 and margin 20, players join within
  // 200 m, but two who shared a bubble stay joined up to 240 m.
  const float join = r + r;
  const float keep = (r + m) + (r + m);
  const std::size_t n = players.size();

  PlayerSets sets(n);
  join_pairs({join, keep, &grouping.previous}, players, sets);

  // Groups by root (each listing its indices ascending), larger first, then lower first id.
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> group_of_root(n, SIZE_MAX);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = sets.find(i);
    if (group_of_root[root] == SIZE_MAX) {
      group_of_root[root] = groups.size();
      groups.emplace_back();
    }
    groups[group_of_root[root]].push_back(i);
  }
  // The order decides who keeps an id: when bubble 4 splits into groups of three and two, the
  // three take 4 first and the two get a fresh id.
  std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return players[a.front()].id < players[b.front()].id;
  });

  // Ids: the first candidate not taken by an earlier group, else a fresh one.
  std::unordered_set<std::uint32_t> taken;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> split_map;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> sources_of_groups;
  std::unordered_map<std::uint32_t, std::uint32_t> next_previous;
  std::vector<BubbleGroup> next_groups;
  next_groups.reserve(groups.size());
  for (const auto& group : groups) {
    const std::vector<Candidate> candidates = candidates_of(group, players, grouping.previous);
    std::uint32_t id = 0;
    bool chosen = false;
    for (const Candidate& c : candidates) {
      if (!taken.contains(c.id)) {
        id = c.id;
        chosen = true;
        break;
      }
    }
    if (!chosen) {
      grouping.last_id = core::wrapping_add(grouping.last_id, 1u);
      id = grouping.last_id;
    }
    taken.insert(id);
    std::vector<std::uint32_t> sources;
    // Every candidate is recorded, also those whose id this group did not take; the merges and
    // splits below are read from these lists.
    for (const Candidate& c : candidates) {
      split_map[c.id].push_back(id);
      sources.push_back(c.id);
    }
    sources_of_groups.emplace_back(id, std::move(sources));

    BubbleGroup out;
    out.id = id;
    out.min_x = out.min_z = std::numeric_limits<float>::max();
    out.max_x = out.max_z = -std::numeric_limits<float>::max();
    for (std::size_t i : group) {
      const PlayerPoint& p = players[i];
      out.members.push_back(p.id);
      out.min_x = core::fmin(out.min_x, p.x);
      out.min_z = core::fmin(out.min_z, p.z);
      out.max_x = core::fmax(out.max_x, p.x);
      out.max_z = core::fmax(out.max_z, p.z);
      next_previous[p.id] = id;
    }
    next_groups.push_back(std::move(out));
  }
  std::sort(next_groups.begin(), next_groups.end(),
            [](const BubbleGroup& a, const BubbleGroup& b) { return a.id < b.id; });

  std::vector<BubbleChange> changes;
  for (const auto& [id, sources] : sources_of_groups) {
    if (sources.empty()) changes.push_back(bubble_change::Created{id});
    else if (sources.size() >= 2) changes.push_back(bubble_change::Merged{id, ascending_without(sources, id)});
  }
  // A bubble swallowed whole by another has a single entry here and gives neither change; the
  // `Merged` above already names it.
  for (const BubbleGroup& old : grouping.groups) {
    const auto entry = split_map.find(old.id);
    if (entry == split_map.end()) changes.push_back(bubble_change::Removed{old.id});
    else if (entry->second.size() >= 2) changes.push_back(bubble_change::Split{old.id, ascending_without(entry->second, old.id)});
  }

  // The old state can go only now, as the loop above still reads `grouping.groups` and
  // `candidates_of` needed `previous`.
  grouping.groups = std::move(next_groups);
  grouping.previous = std::move(next_previous);
  return changes;
}

}  // namespace brenvik::multisim
