#pragma once
// Reading glTF accessors with their stride and the glTF 2.0 rules for normalised integers and
// storage: an accessor without a buffer view holds zeros, and sparse values replace the elements
// their indices name. Each reader refuses a component or element type that its use does not
// allow, and a sparse index beyond the accessor's elements.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <tiny_gltf.h>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

using core::Result;

template <class T>
using AccessorData = Result<std::optional<std::vector<T>>>;

// POSITION, NORMAL, translations and scales: float VEC3.
AccessorData<glm::vec3> read_vec3_accessor(const tinygltf::Model& doc, int accessor, std::string_view use);
// TEXCOORD_n: float, or normalised unsigned byte or short, VEC2.
AccessorData<glm::vec2> read_texcoord_accessor(const tinygltf::Model& doc, int accessor);
// JOINTS_0: unsigned byte or short VEC4.
AccessorData<std::array<std::uint16_t, 4>> read_joints_accessor(const tinygltf::Model& doc, int accessor);
// WEIGHTS_0: float, or normalised unsigned byte or short, VEC4.
AccessorData<glm::vec4> read_weights_accessor(const tinygltf::Model& doc, int accessor);
// Indices: unsigned byte, short or int SCALAR.
AccessorData<std::uint32_t> read_index_accessor(const tinygltf::Model& doc, int accessor);
// Inverse bind matrices: float MAT4 (column-major).
AccessorData<glm::mat4> read_matrix_accessor(const tinygltf::Model& doc, int accessor);
// Key times: float SCALAR.
AccessorData<float> read_scalar_accessor(const tinygltf::Model& doc, int accessor);
// Rotations (x, y, z, w): float, or normalised signed or unsigned byte or short, VEC4.
AccessorData<glm::vec4> read_rotation_accessor(const tinygltf::Model& doc, int accessor);

// glTF gives every attribute of a primitive as many elements as POSITION. Checked from the
// accessors' counts before any list is read, so that reading a primitive costs what its positions
// do (and the import's vertex budget, which counts positions, bounds the attribute lists too).
// Nothing to check without POSITION.
Result<void> check_attribute_counts(const tinygltf::Model& doc, const tinygltf::Primitive& p);

// A primitive's attribute read by `reader` (accessor index to values); none when the primitive
// does not have it.
template <class T, class Reader>
core::Result<std::optional<std::vector<T>>> attribute(const tinygltf::Primitive& p, const std::string& name,
                                                      Reader reader) {
  const auto it = p.attributes.find(name);
  if (it == p.attributes.end()) return std::optional<std::vector<T>>{};
  return reader(it->second);
}

}  // namespace brenvik::assets
