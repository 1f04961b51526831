#pragma once
// One GTA V car of a pack converted into the glTF content of a ConvertedCar: its fragment,
// skeleton, textures and shaders loaded, its geometry named by part, its wheels added, placed
// in the model frame with its materials and texture images, simplified to two levels of detail,
// and marked with the points the game's vehicle import expects.

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/gta5/convert/car_model.hpp"
#include "brenvik/gta5/convert/material_class.hpp"
#include "brenvik/gta5/convert/mesh_tools.hpp"
#include "brenvik/gta5/frag/fragment.hpp"

namespace brenvik::gta5 {

struct ConvertOptions {
  std::optional<float> length_centre;  // where the middle of the car's length lands
  std::uint64_t max_texture_size = 1024;
  std::uint64_t triangle_budget = 60000;
  std::uint64_t lod1_triangle_budget = 25000;
  Vec3 paint{0.6f, 0.61f, 0.62f};
  bool mirror = false;  // set: converted as the mirror image of the GTA V car
};

struct ShaderMaterial {
  std::string shader;
  std::optional<std::string> diffuse;  // the "DiffuseSampler" texture
  std::optional<std::string> bump;     // the "BumpSampler" texture
};

// The working record of one car's conversion; one per car, never shared between threads.
struct CarConverter {
  std::vector<std::string> notes;
  std::vector<ShaderMaterial> shader_materials;
  std::vector<Bone> bones;
  std::vector<Mat4> bone_world;
  std::vector<CarNode> nodes;
  std::vector<CarMaterial> materials;
  std::vector<CarTexture> textures;
  std::filesystem::path pack_dir;
  std::string model;
  const ConvertOptions* options = nullptr;
  std::unordered_map<std::uint32_t, GtaTexture> gta_textures;
  std::unordered_map<std::uint64_t, Vec3> wheel_positions;  // wheel bones the skeleton leaves at the origin
  ShaderNames shader_names;
  std::unordered_map<std::string, std::uint64_t> material_keys;
  std::unordered_map<std::string, std::optional<std::uint64_t>> image_cache;
  // The triangles the models may still make (bounded by the fragment file's size once it is read).
  std::uint64_t triangle_budget = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t triangles_left = std::numeric_limits<std::uint64_t>::max();
};

struct ConvertSummary {
  std::vector<std::string> notes;
  std::uint64_t triangles = 0;
  std::uint64_t lod1_triangles = 0;
  std::array<float, 3> size{};  // length, width, height in metres
};

// Converts the car; on success the nodes, materials and textures are left in the converter.
core::Result<ConvertSummary> convert_car(CarConverter& converter);

// The texture name of the shader's parameter of that name (its bytes or their ASCII lower case).
std::optional<std::string> find_shader_param(const Shader& shader, std::string_view name);

// The position in `textures` of the PNG image of a GTA V texture, prepared once per name and
// flags; none when the name is absent or the texture cannot be provided (a note says why).
std::optional<std::uint64_t> texture_image(CarConverter& converter, const std::optional<std::string>& name,
                                           bool normal_map, bool opaque);

// A PNG file of width x height RGBA pixels, rows from the top.
core::Result<core::Bytes> encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

}  // namespace brenvik::gta5
