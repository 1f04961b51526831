// The order pass is a depth-first placement over the needs graph of the listed ids, each id after
// what it needs. Needs inside one strongly connected set (mods that need each other, directly or
// round a longer cycle) are cut before the pass, so the graph it walks has no cycle: its result
// is a topological order, and a pass over that order places every id where it stands. Both
// walks keep their own stacks, so a long chain of needs costs memory, not the thread's stack.
#include "brenvik/mods/manage/load_order.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

using Node = std::size_t;

std::unordered_map<std::string_view, const Manifest*> first_manifests(std::span<const Manifest> manifests) {
  std::unordered_map<std::string_view, const Manifest*> first;
  for (const Manifest& manifest : manifests) first.try_emplace(manifest.id, &manifest);
  return first;
}

// The distinct listed ids in order of first appearance, and what each needs among them.
struct NeedsGraph {
  std::vector<std::string_view> ids;
  std::vector<std::vector<Node>> needs;
};

NeedsGraph needs_graph(std::span<const std::string> listed, std::span<const Manifest> manifests) {
  NeedsGraph graph;
  std::unordered_map<std::string_view, Node> node_of;
  for (const std::string& id : listed)
    if (node_of.try_emplace(id, graph.ids.size()).second) graph.ids.push_back(id);
  const auto manifest_of = first_manifests(manifests);
  graph.needs.resize(graph.ids.size());
  for (Node node = 0; node < graph.ids.size(); ++node) {
    const auto add = [&](std::string_view need) {
      if (const auto it = node_of.find(need); it != node_of.end()) graph.needs[node].push_back(it->second);
    };
    if (const auto it = manifest_of.find(graph.ids[node]); it != manifest_of.end())
      for (const Dependency& dependency : it->second->dependencies) add(dependency.id);
    if (graph.ids[node] == kGeneratedMaterialsId) add(kHdTexturesId);
  }
  return graph;
}

// Tarjan's strongly connected sets, by an explicit stack: the set number of each node.
std::vector<std::size_t> strongly_connected_sets(const NeedsGraph& graph) {
  constexpr std::size_t unseen = ~std::size_t{0};
  const std::size_t count = graph.ids.size();
  std::vector<std::size_t> order(count, unseen), low(count, 0), set_of(count, unseen);
  std::vector<Node> stack;
  std::vector<bool> on_stack(count, false);
  std::vector<std::pair<Node, std::size_t>> walk;  // node, next need to look at
  std::size_t next_order = 0, next_set = 0;
  for (Node root = 0; root < count; ++root) {
    if (order[root] != unseen) continue;
    walk.emplace_back(root, 0);
    while (!walk.empty()) {
      auto& [node, next] = walk.back();
      if (next == 0 && order[node] == unseen) {
        order[node] = low[node] = next_order++;
        stack.push_back(node);
        on_stack[node] = true;
      }
      if (next < graph.needs[node].size()) {
        const Node need = graph.needs[node][next++];
        if (order[need] == unseen)
          walk.emplace_back(need, 0);
        else if (on_stack[need])
          low[node] = std::min(low[node], order[need]);
        continue;
      }
      if (low[node] == order[node]) {
        for (Node member = unseen; member != node;) {
          member = stack.back();
          stack.pop_back();
          on_stack[member] = false;
          set_of[member] = next_set;
        }
        ++next_set;
      }
      const Node done = node;
      walk.pop_back();
      if (!walk.empty()) low[walk.back().first] = std::min(low[walk.back().first], low[done]);
    }
  }
  return set_of;
}

}  // namespace

bool check_load_order(std::vector<std::string>& ids, std::span<const Manifest> manifests) {
  NeedsGraph graph = needs_graph(ids, manifests);
  const auto set_of = strongly_connected_sets(graph);
  for (Node node = 0; node < graph.ids.size(); ++node)
    std::erase_if(graph.needs[node], [&](Node need) { return set_of[need] == set_of[node]; });

  // Each id after what it needs, depth first, in list order.
  std::vector<Node> placed;
  std::vector<bool> done(graph.ids.size(), false), under_way(graph.ids.size(), false);
  std::vector<std::pair<Node, std::size_t>> walk;
  for (Node root = 0; root < graph.ids.size(); ++root) {
    if (done[root]) continue;
    walk.emplace_back(root, 0);
    under_way[root] = true;
    while (!walk.empty()) {
      auto& [node, next] = walk.back();
      if (next < graph.needs[node].size()) {
        const Node need = graph.needs[node][next++];
        if (!done[need] && !under_way[need]) {
          under_way[need] = true;
          walk.emplace_back(need, 0);
        }
        continue;
      }
      under_way[node] = false;
      done[node] = true;
      placed.push_back(node);
      walk.pop_back();
    }
  }

  std::vector<std::string> result;
  result.reserve(ids.size());
  for (Node node : placed) result.emplace_back(graph.ids[node]);
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids)
    if (!seen.insert(id).second) result.push_back(id);
  const bool moved = result != ids;
  ids = std::move(result);
  return moved;
}

void turn_on_mod(std::vector<std::string>& ids, std::string_view id, std::span<const Manifest> manifests) {
  std::unordered_set<std::string> listed(ids.begin(), ids.end());
  const auto manifest_of = first_manifests(manifests);
  const auto add = [&](std::string_view added) {
    if (!listed.emplace(added).second) return false;
    if (added == kHdTexturesId)
      ids.insert(ids.begin(), std::string(added));
    else
      ids.emplace_back(added);
    return true;
  };
  const auto manifest = [&](std::string_view of) -> const Manifest* {
    const auto it = manifest_of.find(of);
    return it == manifest_of.end() ? nullptr : it->second;
  };
  if (!add(id)) return;
  // The recursion of "turn on each installed dependency" with its own stack.
  std::vector<std::pair<const Manifest*, std::size_t>> walk;
  if (const Manifest* own = manifest(id)) walk.emplace_back(own, 0);
  while (!walk.empty()) {
    auto& [of, next] = walk.back();
    if (next >= of->dependencies.size()) {
      walk.pop_back();
      continue;
    }
    const std::string& need = of->dependencies[next++].id;
    if (const Manifest* needed = manifest(need); needed && add(need)) walk.emplace_back(needed, 0);
  }
}

bool turn_on_in_order(std::vector<std::string>& ids, std::string_view id, std::span<const Manifest> manifests) {
  turn_on_mod(ids, id, manifests);
  return check_load_order(ids, manifests);
}

std::vector<Manifest> valid_manifests(std::span<const InstalledMod> installed) {
  std::vector<Manifest> manifests;
  for (const InstalledMod& mod : installed)
    if (const auto* manifest = std::get_if<Manifest>(&mod.manifest)) manifests.push_back(*manifest);
  return manifests;
}

LoadOrderState load_order_state(std::span<const std::string> ids, std::span<const InstalledMod> installed,
                                const fs::path& mods_dir) {
  LoadOrderState state;
  const auto manifests = valid_manifests(installed);
  std::vector<std::string> copy(ids.begin(), ids.end());
  state.needs_fix = check_load_order(copy, manifests);

  const auto materials = std::ranges::find(ids, kGeneratedMaterialsId);
  if (materials != ids.end()) {
    const auto hd = std::ranges::find(ids, kHdTexturesId);
    if (hd == ids.end()) {
      const bool readable = std::ranges::any_of(installed, [](const InstalledMod& mod) {
        return mod.name == kHdTexturesId && std::holds_alternative<Manifest>(mod.manifest);
      });
      state.note = readable ? kHdOffNote : kHdMissingNote;
    } else if (hd > materials) {
      state.note = kHdAfterNote;
    }
  }
  std::error_code ec;
  state.hd_textures_installed = fs::is_directory(fs::status(mods_dir / kHdTexturesId, ec));
  return state;
}

}  // namespace brenvik::mods
