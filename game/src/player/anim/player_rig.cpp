/*
 * Orders a rig's bones so that parents come before children wherever the links form no cycle, and
 * builds model-space matrices by multiplying each local matrix onto its parent's result. A parent
 * link that is absent or out of range makes the bone a root, so it cannot index past the arrays.
 * Joints are looked up by exact name, the first match winning.
 */
#include "brenvik/game/player/anim/player_rig.hpp"

namespace brenvik::game {
namespace {

std::optional<std::uint32_t> parent_of(const PlayerRig& rig, std::uint32_t bone) {
  const auto p = bone < rig.parents.size() ? rig.parents[bone] : std::nullopt;
  if (p && *p < rig.names.size()) return p;
  return std::nullopt;
}

}  // namespace

std::vector<std::uint32_t> player_bone_order(const PlayerRig& rig) {
  const auto n = static_cast<std::uint32_t>(rig.names.size());
  std::vector<bool> visited(n, false);
  std::vector<std::uint32_t> order;
  order.reserve(n);
  std::vector<std::uint32_t> chain;
  for (std::uint32_t i = 0; i < n; ++i) {
    // The depth-first visit without recursion: walk up while the ancestors are unvisited and the
    // depth stays within the bone count, then take the chain from its top down, each bone once.
    chain.clear();
    std::optional<std::uint32_t> bone = i;
    // Nothing is marked visited on the way up, so only the depth limit ends a walk round a cycle;
    // the repeats it collects are skipped below.
    for (std::uint32_t depth = 0; bone && !visited[*bone] && depth <= n; ++depth) {
      chain.push_back(*bone);
      bone = parent_of(rig, *bone);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (visited[*it]) continue;
      visited[*it] = true;
      order.push_back(*it);
    }
  }
  return order;
}

void player_bone_matrices(const PlayerRig& rig, std::span<const glm::mat4> locals, std::size_t count,
                          std::vector<glm::mat4>& out) {
  const auto n = static_cast<std::uint32_t>(rig.names.size());
  out.assign(n, glm::mat4(1.0f));
  if (count > locals.size()) count = locals.size();
  for (const std::uint32_t m : player_bone_order(rig)) {
    // A bone without a given local falls back to its bind matrix, then to the identity still in
    // out.
    const glm::mat4& local = m < count ? locals[m] : m < rig.bind_matrices.size() ? rig.bind_matrices[m] : out[m];
    const auto p = parent_of(rig, m);
    out[m] = p ? out[*p] * local : local;
  }
}

std::optional<std::uint32_t> joint_index(std::span<const std::string> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

}  // namespace brenvik::game
