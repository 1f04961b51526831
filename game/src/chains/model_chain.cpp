/*
 * Measures the links of a chain of named model nodes: where each begins and ends along z, its
 * width and its top. build_chain gives each palette joint to the nearest listed node at or above
 * it, poses the vertices with the nodes' own transforms, and grows one box per link from the
 * vertices its joints dominate. Neighbouring boxes are then made to meet halfway. Failures come
 * back as errors, not as partial chains.
 */
#include "brenvik/game/chains/model_chain.hpp"

#include <limits>
#include <optional>

#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/core/num.hpp"

namespace brenvik::game {
namespace {

// Starts inside out, so the first vertex sets both corners and a box that received none is
// recognised by min > max.
struct Bounds {
  glm::vec3 min{std::numeric_limits<float>::infinity()};
  glm::vec3 max{-std::numeric_limits<float>::infinity()};
};

// The first position in the chain of the node or its nearest listed ancestor; none when the walk
// ends at a root. A walk longer than the node count has met a cycle.
core::Result<std::optional<std::size_t>> owning_link(const assets::ImportedModel& model,
                                                     const std::vector<std::size_t>& nodes, std::size_t node) {
  std::optional<std::size_t> at = node;
  for (std::size_t steps = 0; at; ++steps) {
    if (steps > model.joints.size() || *at >= model.joints.size())
      return core::fail("node {} is in a parent cycle", model.joints[node].name);
    for (std::size_t l = 0; l < nodes.size(); ++l)
      if (nodes[l] == *at) return std::optional<std::size_t>(l);
    at = model.joints[*at].parent;
  }
  return std::optional<std::size_t>();
}

}  // namespace

// Returns the first node with the name; later duplicates cannot be reached.
core::Result<std::size_t> resolve_chain_node(const assets::ImportedModel& model, const std::string& name) {
  for (std::size_t i = 0; i < model.joints.size(); ++i)
    if (model.joints[i].name == name) return i;
  return core::fail("no node {}", name);
}

core::Result<std::vector<ChainLink>> build_chain(const assets::ImportedModel& model,
                                                 const std::vector<std::string>& chain) {
  std::vector<std::size_t> nodes;
  for (const auto& name : chain) {
    auto node = resolve_chain_node(model, name);
    if (!node) return std::unexpected(node.error());
    nodes.push_back(*node);
  }
  std::vector<ChainLink> links(chain.size());
  // Indexed by palette position, as the vertices' joint numbers are, and not by node. An empty
  // entry means that no listed node lies at or above the joint.
  std::vector<std::optional<std::size_t>> link_of_joint(model.palette.size());
  for (std::size_t j = 0; j < model.palette.size(); ++j) {
    auto link = owning_link(model, nodes, model.palette[j].joint);
    if (!link) return std::unexpected(link.error());
    link_of_joint[j] = *link;
    if (*link) links[**link].joints.push_back(j);
  }

  std::vector<assets::JointTransform> locals;
  for (const auto& n : model.joints) locals.push_back({n.rotation, n.translation, n.scale});
  std::vector<glm::mat4> world;
  assets::skeleton_model_matrices(model, locals, world);
  std::vector<glm::mat4> skin;
  // Takes a vertex from its bind pose to model space in the pose set by the nodes' own transforms.
  for (const auto& e : model.palette) skin.push_back(world.at(e.joint) * e.inverse_bind);

  std::vector<Bounds> bounds(chain.size());
  for (const auto& mesh : model.meshes)
    for (const auto& v : mesh.vertices) {
      // A vertex counts wholly for its strongest joint instead of being blended, so it belongs to
      // one link.
      int best = 0;
      for (int k = 1; k < 4; ++k)
        if (v.weights[k] >= v.weights[best]) best = k;  // on equal weights the later joint wins
      const std::size_t joint = v.joints[static_cast<std::size_t>(best)];
      // Vertices whose joint is outside the palette or belongs to no link do not affect the sizes.
      if (joint >= skin.size() || !link_of_joint[joint]) continue;
      const glm::vec3 p = glm::vec3(skin[joint] * glm::vec4(v.position, 1));
      Bounds& b = bounds[*link_of_joint[joint]];
      for (int a = 0; a < 3; ++a) {
        b.min[a] = core::fmin(b.min[a], p[a]);
        b.max[a] = core::fmax(b.max[a], p[a]);
      }
    }
  // A name listed twice also ends here, because owning_link gives all joints to its first
  // position.
  for (std::size_t l = 0; l < chain.size(); ++l)
    if (bounds[l].min.x > bounds[l].max.x) return core::fail("node {} has no faces", chain[l]);

  const std::size_t n = chain.size();
  for (std::size_t l = 0; l < n; ++l) {
    const Bounds& b = bounds[l];
    ChainLink& link = links[l];
    // The chain must run from high z to low z. Neighbours share the middle between their facing
    // edges: boxes spanning z 2 to 6 and -5 to 1 meet at 1.5. The outer ends keep their own edges.
    link.z_front = l == 0 ? b.max.z : (bounds[l - 1].min.z + b.max.z) / 2;
    link.z_back = l + 1 < n ? (b.min.z + bounds[l + 1].max.z) / 2 : b.min.z;
    link.half_width = core::fmax(b.max.x - b.min.x, 0.0f) / 2;
    link.top_y = b.max.y;
  }
  return links;
}

}  // namespace brenvik::game
