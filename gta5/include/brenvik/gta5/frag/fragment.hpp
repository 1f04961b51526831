#pragma once
// Fragment files (.yft, resource version 162): the car's drawable with its shaders, own
// textures, skeleton and three levels of detail, the fragment's matrix set and the physics
// children. Only what the conversion uses is read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/gta5/rsc/resource.hpp"
#include "brenvik/gta5/texture/dictionary.hpp"

namespace brenvik::gta5 {

struct ShaderParam {
  std::uint32_t name_hash = 0;
  std::string texture_name;
};

struct Shader {
  std::vector<ShaderParam> params;
  std::uint32_t name_hash = 0;
};

struct Bone {
  std::string name;
  std::array<float, 4> rotation{};  // x, y, z, w
  std::array<float, 3> translation{};
  std::array<float, 3> scale{};
  std::uint16_t tag = 0;
  std::int16_t parent = -1;
};

struct VertexDeclaration {
  std::uint32_t element_mask = 0;
  std::uint16_t stride = 0;
  std::uint64_t types = 0;  // four bits per element
};

struct Geometry {
  core::Bytes vertices;
  VertexDeclaration declaration;
  std::uint32_t vertex_count = 0;
  std::vector<std::uint16_t> indices;
  std::vector<std::uint16_t> bone_ids;
  std::uint16_t shader_index = 0;
};

struct Model {
  std::vector<Geometry> geometries;
  std::uint32_t binding = 0;  // byte 1: skinned flag, byte 3: bone index
};

struct Drawable {
  std::vector<Shader> shaders;
  TextureDictionary textures;
  std::vector<Bone> bones;
  std::vector<Model> lod_high;
  std::vector<Model> lod_med;
  std::vector<Model> lod_low;
};

struct FragChild {
  std::optional<Drawable> drawable;
  std::uint16_t bone_tag = 0;
};

struct FragPhysics {
  std::vector<FragChild> children;
  std::vector<std::array<float, 3>> child_offsets;
  std::array<float, 3> root_offset{};
};

// Twelve floats: three rows of four, the translation in the fourth float of each row.
using BoneMatrix = std::array<float, 12>;

struct Fragment {
  std::uint64_t file_bytes = 0;  // the size of the file it was read from
  std::vector<BoneMatrix> bone_matrices;
  std::optional<Drawable> drawable;
  std::optional<FragPhysics> physics;
};

core::Result<Fragment> read_fragment_file(const std::filesystem::path& folder, std::string_view file_name);
core::Result<Fragment> parse_fragment(std::span<const std::uint8_t> file);
core::Result<Drawable> read_drawable(const Rsc7Resource& resource, std::uint64_t pointer,
                                     const std::vector<Shader>* parent_shaders);
core::Result<FragPhysics> read_frag_physics(const Rsc7Resource& resource, std::uint64_t pointer,
                                            const std::vector<Shader>* parent_shaders);

// Vertex elements the conversion reads.
namespace vertex_element {
inline constexpr unsigned kPosition = 0;
inline constexpr unsigned kBlendWeights = 1;
inline constexpr unsigned kBlendIndices = 2;
inline constexpr unsigned kNormal = 3;
inline constexpr unsigned kTexCoord0 = 6;
}  // namespace vertex_element

// Bytes of an element of the given type code (0 for codes without data).
unsigned vertex_type_size(unsigned type_code);

// Element 0 to 3 of a vertex as three floats; reads outside the vertex bytes give the fallback
// of the element's type, never an error.
std::array<float, 3> read_vertex_element(const Geometry& geometry, std::uint64_t vertex, unsigned element);
// Element 0 to 6 of a vertex as four half floats; four zeros outside the vertex bytes.
std::array<float, 4> read_vertex_half4(const Geometry& geometry, std::uint64_t vertex, unsigned element);

float half_to_f32(std::uint16_t half);

}  // namespace brenvik::gta5
