// The scenes and node tree of a weapon's model, read through the project's confined glTF reader:
// buffer and image URIs must stay inside the model's folder, and every index is checked.
#include "brenvik/assets/model_gltf/gltf_file.hpp"
#include "brenvik/assets/model_gltf/transform.hpp"
#include "brenvik/mods/weapons/model_nodes.hpp"

namespace brenvik::mods {
namespace {

core::Result<std::size_t> index_of(int index, std::string_view what) {
  if (index < 0) return core::fail("{} {} does not exist", what, index);
  return static_cast<std::size_t>(index);
}

core::Result<ModelTree> model_tree_of(const tinygltf::Model& document) {
  ModelTree tree;
  for (const tinygltf::Node& node : document.nodes) {
    ModelTreeNode out{node.name, assets::node_local_matrix(node), {}};
    for (int child : node.children) out.children.push_back(BRENVIK_TRY(index_of(child, "node")));
    tree.nodes.push_back(std::move(out));
  }
  for (const tinygltf::Scene& scene : document.scenes) {
    std::vector<std::size_t> roots;
    for (int root : scene.nodes) roots.push_back(BRENVIK_TRY(index_of(root, "node")));
    tree.scenes.push_back(std::move(roots));
  }
  if (document.defaultScene >= 0) tree.default_scene = static_cast<std::size_t>(document.defaultScene);
  return tree;
}

}  // namespace

core::Result<ModelTree> read_model_tree(const std::filesystem::path& model_file) {
  const assets::GltfFile file = BRENVIK_TRY(assets::read_gltf_file(model_file));
  return model_tree_of(file.document);
}

}  // namespace brenvik::mods
