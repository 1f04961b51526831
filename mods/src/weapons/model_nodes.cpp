/*
 * Finds named points in a model's node tree, such as the muzzle of a gun. list_model_points walks
 * the default scene, or the first if none is set, and gives each node's name with its position in
 * the scene; is_muzzle_node_name tests such a name.
 */
#include "brenvik/mods/weapons/model_nodes.hpp"

#include <algorithm>

namespace brenvik::mods {

core::Result<std::vector<ModelPoint>> list_model_points(const ModelTree& tree) {
  if (tree.scenes.empty()) return core::fail("no scene");
  std::size_t scene = 0;
  if (tree.default_scene) {
    if (*tree.default_scene >= tree.scenes.size()) return core::fail("scene {} does not exist", *tree.default_scene);
    scene = *tree.default_scene;
  }
  struct Pending {
    std::size_t node;
    glm::mat4 parent;
  };
  std::vector<Pending> stack;
  const auto& roots = tree.scenes[scene];
  // Pushed in reverse so that the first root is popped first, which keeps the points in the file's
  // order.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, glm::mat4(1.0f)});
  std::vector<bool> seen(tree.nodes.size(), false);
  std::vector<ModelPoint> points;
  while (!stack.empty()) {
    const Pending next = stack.back();
    stack.pop_back();
    if (next.node >= tree.nodes.size()) return core::fail("node {} does not exist", next.node);
    // Refusing a second visit also ends the walk when the nodes form a cycle.
    if (seen[next.node]) return core::fail("node {} appears twice in the scene", next.node);
    seen[next.node] = true;
    const ModelTreeNode& node = tree.nodes[next.node];
    const glm::mat4 world = next.parent * node.local;
    // Column 3 of the matrix is its translation.
    points.push_back({node.name, glm::vec3(world[3])});
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back({*it, world});
  }
  return points;
}

bool is_muzzle_node_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Drops a numeric suffix: tag_GUN0.001 counts as tag_GUN0, but tag_GUN0.a stays whole and does
  // not match.
  if (dot != std::string_view::npos && dot + 1 < name.size() &&
      std::all_of(name.begin() + dot + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    name = name.substr(0, dot);
  return name == "tag_GUN0" || name == "GUN0";
}

}  // namespace brenvik::mods
