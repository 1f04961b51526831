#pragma once
// Node transforms of glTF documents: defaults, the decomposition of a node matrix, and local
// matrices composed as translation x rotation x scale.

#include <array>

#include <glm/glm.hpp>
#include <tiny_gltf.h>

namespace brenvik::assets {

using Quat = std::array<float, 4>;  // x, y, z, w

struct JointTransform {
  Quat rotation{0, 0, 0, 1};
  glm::vec3 translation{0, 0, 0};
  glm::vec3 scale{1, 1, 1};
};

// Translation from the fourth column, scale from the lengths of the first three columns (the third
// negated when the determinant is negative), rotation from the matrix with the scale divided out.
JointTransform decompose_matrix(const glm::mat4& m);

// The node's matrix decomposed, or its translation, rotation and scale with the glTF defaults.
// The rotation is as stored (not normalised).
JointTransform node_transform(const tinygltf::Node& node);

// The node's local matrix: its matrix as stored, or translation x rotation x scale.
glm::mat4 node_local_matrix(const tinygltf::Node& node);

// Columns 0 to 2: the rotation matrix of the quaternion (the usual unit-quaternion formula applied
// as given) times the scale; column 3: the translation.
glm::mat4 compose_transform(const JointTransform& t);

glm::mat3 rotation_matrix(const Quat& q);

// The quaternion divided by its length (no special case for zero).
Quat normalised(const Quat& q);

}  // namespace brenvik::assets
