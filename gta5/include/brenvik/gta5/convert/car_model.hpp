#pragma once
// One converted car in the shape in which its GLB is written: root nodes with one mesh
// primitive per material, the materials and the texture images, and the report for the log.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "brenvik/core/files.hpp"
#include "brenvik/gta5/convert/mesh_tools.hpp"

namespace brenvik::gta5 {

// The triangles of one material inside one node, in the model frame (x across the car, y up,
// +z to the front), built through the weld map with mesh_add_triangle.
struct MeshPrimitive : WeldedMesh {
  std::uint64_t material = 0;  // position in CarModel::materials
};

struct CarNode {
  std::string name;  // a part name, "lod1_" + a part name, or "tag_" + four characters
  std::optional<std::vector<MeshPrimitive>> primitives;  // absent on markers and emptied nodes
  std::optional<Vec3> translation;                       // markers only
};

struct AlphaOpaque {
  bool operator==(const AlphaOpaque&) const = default;
};
struct AlphaBlend {
  bool operator==(const AlphaBlend&) const = default;
};
struct AlphaMask {
  float cutoff = 0.5f;
  bool operator==(const AlphaMask&) const = default;
};
using AlphaMode = std::variant<AlphaOpaque, AlphaBlend, AlphaMask>;

struct CarMaterial {
  std::optional<std::uint64_t> base_color_texture;  // position in CarModel::textures
  std::optional<std::uint64_t> normal_texture;
  std::string name;
  AlphaMode alpha_mode = AlphaOpaque{};
  std::array<float, 4> base_color{1, 1, 1, 1};
  float metallic = 0;
  float roughness = 1;
  bool double_sided = false;
};

struct CarTexture {
  std::string name;
  core::Bytes png;  // a complete PNG file
};

struct CarModel {
  std::vector<CarNode> nodes;  // all root nodes of the one scene, in file order
  std::vector<CarMaterial> materials;
  std::vector<CarTexture> textures;
};

struct ConvertedCar {
  CarModel model;
  std::vector<std::string> notes;
  std::uint64_t triangles = 0;       // main level of detail, after simplification
  std::uint64_t lod1_triangles = 0;  // the lod1_ level
  std::array<float, 3> size{};       // length, width, height in metres
};

// Whether every primitive's lists agree, its indices are whole triangles inside them, and every
// material and texture position is inside its list.
bool car_model_is_consistent(const CarModel& model);

}  // namespace brenvik::gta5
