#pragma once
// Fragment files (.yft) for tests: a drawable with shaders, its own texture dictionary, a
// skeleton and three levels of models, the matrix set and the physics children.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/testkit/bytes.hpp"
#include "brenvik/testkit/gta5/resource_builder.hpp"
#include "brenvik/testkit/gta5/texture_dictionary.hpp"

namespace brenvik::testkit::gta5 {

struct ShaderParamSpec {
  std::uint8_t type = 0;  // 0: a texture; n: 16 x n bytes of parameter data
  std::uint32_t name_hash = 0;
  std::optional<std::string> texture_name;  // texture parameters: nothing writes a null data pointer
};

struct ShaderSpec {
  std::uint32_t name_hash = 0;
  std::vector<ShaderParamSpec> params;
};

struct BoneSpec {
  std::string name;
  std::array<float, 4> rotation{0, 0, 0, 1};
  std::array<float, 3> translation{};
  std::array<float, 3> scale{1, 1, 1};
  std::int16_t parent = -1;
  std::uint16_t tag = 0;
};

struct GeometrySpec {
  Bytes vertices;
  std::uint32_t vertex_count = 0;
  std::uint16_t buffer_stride = 0;  // the vertex buffer's stride (the copied length)
  std::uint32_t element_mask = 0;
  std::uint16_t declaration_stride = 0;  // the stride that addresses vertices
  std::uint64_t types = 0;
  std::vector<std::uint16_t> indices;
  std::vector<std::uint16_t> bone_ids;
  bool null_index_buffer = false;
  bool null_declaration = false;
  bool data_in_second_pointer = false;  // the vertex data through the buffer's second pointer
};

struct ModelSpec {
  std::vector<std::optional<GeometrySpec>> geometries;  // nothing: a null geometry pointer
  std::vector<std::uint16_t> shader_mapping;
  std::uint32_t binding = 0;
};

struct ModelListSpec {
  std::vector<std::optional<ModelSpec>> models;  // nothing: a null model pointer
  std::optional<std::uint16_t> count_at_8;       // a different count in the list's other field
};

struct DrawableSpec {
  std::optional<std::vector<std::optional<ShaderSpec>>> shaders;  // nothing: no shader group
  std::optional<DictionarySpec> textures;
  std::optional<std::vector<BoneSpec>> bones;  // nothing: no skeleton
  std::optional<ModelListSpec> lod_high, lod_med, lod_low;
};

struct ChildSpec {
  std::uint16_t bone_tag = 0;
  std::optional<DrawableSpec> drawable;
};

struct PhysicsSpec {
  std::array<float, 3> root_offset{};
  std::vector<std::optional<ChildSpec>> children;  // nothing: a null child pointer
  std::optional<std::vector<std::array<float, 3>>> child_offsets;
};

struct FragmentSpec {
  std::optional<DrawableSpec> drawable;
  std::optional<std::vector<std::array<float, 12>>> matrices;
  std::optional<PhysicsSpec> physics;
};

std::uint64_t write_drawable(ResourceBuilder& builder, const DrawableSpec& spec);

// A .yft file: the fragment type at the start of the system segment.
Bytes fragment_file(const FragmentSpec& spec, std::uint32_t version = 162);

}  // namespace brenvik::testkit::gta5
