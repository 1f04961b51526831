#pragma once
// What the weapon loader takes from a weapon's glTF model: the node tree of its scenes, and
// from it the named points of the scene it shows, for the muzzle node.
//
// The loader asks a `ModelTreeReader` for the tree (tests give their own); the default,
// `read_model_tree`, reads the file with the project's glTF reader, which accepts buffer and
// image URIs only as `data:` or relative paths inside the model's folder and checks every index.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "brenvik/core/error.hpp"

namespace brenvik::mods {

struct ModelTreeNode {
  std::string name;              // empty when the node has none
  glm::mat4 local{1.0f};         // the node's own transform
  std::vector<std::size_t> children;
};

struct ModelTree {
  std::vector<ModelTreeNode> nodes;
  std::vector<std::vector<std::size_t>> scenes;  // the root nodes of each scene
  std::optional<std::size_t> default_scene;
};

using ModelTreeReader = std::function<core::Result<ModelTree>(const std::filesystem::path& model_file)>;

// The scenes and nodes of a .glb or .gltf file.
core::Result<ModelTree> read_model_tree(const std::filesystem::path& model_file);

struct ModelPoint {
  std::string name;
  glm::vec3 position{0.0f};  // the node's origin through its own and its parents' transforms
};

// The nodes of the default scene, else of the first one ("no scene" when there is none),
// depth first from its root nodes, each node before its children. A node reached twice (a
// cycle or a shared node) or an index outside the node list is an error.
core::Result<std::vector<ModelPoint>> list_model_points(const ModelTree& tree);

// A muzzle node: its name, after dropping a suffix of '.' and one or more digits, is exactly
// "tag_GUN0" or "GUN0".
bool is_muzzle_node_name(std::string_view name);

}  // namespace brenvik::mods
