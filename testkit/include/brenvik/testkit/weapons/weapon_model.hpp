#pragma once
// Writers of weapon models for tests: a glTF 2.0 document holding only scenes and a node tree
// (no meshes), as .gltf JSON text or as a .glb file.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::testkit {

struct GltfTestNode {
  std::optional<std::string> name{};
  std::optional<std::array<float, 3>> translation{};
  std::optional<std::array<float, 4>> rotation{};  // x, y, z, w
  std::optional<std::array<float, 3>> scale{};
  std::optional<std::array<float, 16>> matrix{};  // column-major
  std::vector<std::size_t> children{};
};

struct GltfNodeTree {
  std::vector<GltfTestNode> nodes;
  std::vector<std::vector<std::size_t>> scenes;  // root nodes of each scene
  std::optional<std::size_t> scene;              // the default scene
};

// The JSON text of the document.
std::string gltf_node_json(const GltfNodeTree& tree);
// A binary glTF file holding the JSON as its one chunk (padded with spaces to 4 bytes).
std::vector<std::uint8_t> glb_file(std::string_view json);

}  // namespace brenvik::testkit
