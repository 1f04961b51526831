// Players' positions come from clients: any floats, in any number of steps, must group into a
// consistent grouping. Input: per step a count byte (at most 64 players), then per player an id
// step byte (ids rise by it, at least 1) and the raw bits of x and z. After every call each
// player stands in exactly one group, the groups are in ascending unique ids with ascending
// members, `previous` names each player's group, and every change names groups of the call or
// of the one before.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <vector>

#include "brenvik/multisim/bubbles/grouping.hpp"

namespace {

using namespace brenvik::multisim;

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  bool done() const { return at >= bytes.size(); }
  std::uint8_t byte() { return done() ? 0 : bytes[at++]; }
  float number() {
    std::uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits = bits << 8 | byte();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
};

void check(const BubbleGrouping& g, const std::vector<PlayerPoint>& players, const std::set<std::uint32_t>& old_ids,
           const std::vector<BubbleChange>& changes) {
  std::set<std::uint32_t> ids, members;
  for (std::size_t i = 0; i < g.groups.size(); ++i) {
    const BubbleGroup& group = g.groups[i];
    if (i > 0 && g.groups[i - 1].id >= group.id) std::abort();
    if (group.members.empty() || !std::is_sorted(group.members.begin(), group.members.end())) std::abort();
    ids.insert(group.id);
    for (std::uint32_t m : group.members) {
      if (!members.insert(m).second) std::abort();
      const auto it = g.previous.find(m);
      if (it == g.previous.end() || it->second != group.id) std::abort();
    }
  }
  if (members.size() != players.size() || g.previous.size() != players.size()) std::abort();
  for (const PlayerPoint& p : players)
    if (!members.contains(p.id)) std::abort();
  for (const BubbleChange& change : changes) {
    if (const auto* c = std::get_if<bubble_change::Created>(&change); c && !ids.contains(c->id)) std::abort();
    if (const auto* c = std::get_if<bubble_change::Removed>(&change); c && !old_ids.contains(c->id)) std::abort();
    if (const auto* c = std::get_if<bubble_change::Split>(&change)) {
      if (!old_ids.contains(c->id) || c->into.empty()) std::abort();
      for (std::uint32_t id : c->into)
        if (!ids.contains(id)) std::abort();
    }
    if (const auto* c = std::get_if<bubble_change::Merged>(&change)) {
      if (!ids.contains(c->id) || c->from.empty()) std::abort();
      for (std::uint32_t id : c->from)
        if (!old_ids.contains(id)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{std::span(data, size)};
  BubbleGrouping grouping;
  for (int step = 0; step < 64 && !in.done(); ++step) {
    const std::size_t count = in.byte() % 65;
    std::vector<PlayerPoint> players;
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < count && !in.done(); ++i) {
      id += 1 + in.byte();
      PlayerPoint p;
      p.id = id;
      p.x = in.number();
      p.z = in.number();
      players.push_back(p);
    }
    std::set<std::uint32_t> old_ids;
    for (const BubbleGroup& g : grouping.groups) old_ids.insert(g.id);
    const auto changes = group_bubbles(grouping, players);
    check(grouping, players, old_ids, changes);
  }
  return 0;
}
