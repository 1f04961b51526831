#pragma once
// Characters and props imported from glTF: every scene node as a joint, a skinning palette of at
// most 128 entries, triangle meshes batched by material, RGBA base colour images, animation clips,
// warnings for what was left out, and the rest-pose bounds. Units and axes are the file's.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "brenvik/assets/gim/rgba_image.hpp"
#include "brenvik/assets/model_gltf/gltf_file.hpp"
#include "brenvik/assets/model_gltf/transform.hpp"

namespace brenvik::assets {

struct ModelJoint {
  std::optional<std::size_t> parent;
  Quat rotation{0, 0, 0, 1};
  std::string name;
  glm::vec3 translation{0, 0, 0};
  glm::vec3 scale{1, 1, 1};
};

struct PaletteEntry {
  std::size_t joint = 0;
  glm::mat4 inverse_bind{1.0f};  // column-major, as glTF stores it
};

struct ModelVertex {
  std::array<std::uint32_t, 4> joints{};  // palette indices
  glm::vec4 weights{1, 0, 0, 0};
  glm::vec2 uv{0, 0};
  glm::vec3 position{0, 0, 0};
  glm::vec3 normal{0, 1, 0};
};

struct ModelMesh {
  std::vector<ModelVertex> vertices;
  std::vector<std::uint32_t> indices;  // three per triangle, from the mesh's first vertex
  std::size_t material = 0;
};

struct ModelMaterial {
  std::string name;
  std::size_t image = 0;
  bool alpha = false;  // MASK or BLEND
};

struct ModelBounds {
  glm::vec3 min{0, 0, 0};
  glm::vec3 max{0, 0, 0};
};

enum class ChannelProperty : std::uint8_t { Translation = 0, Rotation = 1, Scale = 2 };
enum class Interpolation : std::uint8_t { Step = 0, Linear = 1, CubicSpline = 2 };

struct ModelChannel {
  std::vector<float> times;
  std::vector<glm::vec4> values;  // translations and scales (x, y, z, 0); rotations (x, y, z, w)
  std::size_t joint = 0;
  ChannelProperty property = ChannelProperty::Translation;
  Interpolation interpolation = Interpolation::Linear;
};

struct ModelClip {
  std::string name;
  std::vector<ModelChannel> channels;
  float duration = 0;
};

inline constexpr std::size_t kMaxPaletteEntries = 128;
// Every node that uses a mesh gets its own copy of it, so one import's meshes together are
// bounded (far above any character's): a small file cannot instance a mesh into gigabytes.
inline constexpr std::size_t kMaxImportVertices = std::size_t{1} << 21;
inline constexpr std::size_t kMaxImportIndices = 3 * kMaxImportVertices;
// Channels may share one accessor (and an accessor without a buffer view is zeros no byte backs),
// so the keys of one import's clips together are bounded too: key times plus values.
inline constexpr std::size_t kMaxImportKeys = std::size_t{1} << 23;

struct ImportedModel {
  std::vector<ModelJoint> joints;
  std::vector<std::size_t> order;
  std::vector<PaletteEntry> palette;
  std::vector<ModelMesh> meshes;
  std::vector<ModelMaterial> materials;
  std::vector<RgbaImage> images;
  std::vector<ModelClip> clips;
  std::vector<std::string> warnings;
  ModelBounds bounds;
};

using NormalMaps = std::vector<std::optional<RgbaImage>>;

Result<ImportedModel> load_gltf_model(const std::filesystem::path& path);
Result<std::pair<ImportedModel, NormalMaps>> read_gltf_model(const std::filesystem::path& path);
Result<std::pair<ImportedModel, NormalMaps>> import_gltf_model(const GltfFile& file);

// Model-space matrices, each joint's parent matrix times its local translation x rotation x scale.
void skeleton_model_matrices(const ImportedModel& model, const std::vector<JointTransform>& locals,
                             std::vector<glm::mat4>& out);

ModelBounds model_rest_bounds(const ImportedModel& model);

// The clips of the document's animations (the last stage of the import).
Result<std::vector<ModelClip>> import_gltf_clips(const tinygltf::Model& doc,
                                                 const std::vector<std::optional<std::size_t>>& joint_of_node,
                                                 std::vector<std::string>& warnings);

// Image conversions shared with the vehicle import.
RgbaImage solid_colour_image(const std::array<float, 4>& colour);
Result<RgbaImage> decoded_image_to_rgba(const DecodedImage& image, const std::array<float, 4>& factor);
Result<std::optional<RgbaImage>> material_normal_map(const tinygltf::Model& doc, const tinygltf::Material& material,
                                                     const std::vector<DecodedImage>& images,
                                                     std::vector<std::string>& warnings);

}  // namespace brenvik::assets
