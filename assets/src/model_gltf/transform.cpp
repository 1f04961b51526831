/*
 * Converts glTF node transforms between a 4 x 4 matrix and separate translation, rotation and
 * scale. Quaternions are ordered x, y, z, w and matrices are indexed column first, as glm does.
 * node_transform reads either form a node may carry, while node_local_matrix goes the other way
 * through compose_transform unless the node already holds a matrix.
 */
#include "brenvik/assets/model_gltf/transform.hpp"

#include <cmath>

namespace brenvik::assets {
namespace {

// The unit quaternion of a rotation matrix (columns c0, c1, c2).
Quat quaternion_of(const glm::mat3& m) {
  const float trace = m[0][0] + m[1][1] + m[2][2];
  Quat q;
  // Each branch divides by four times one quaternion component, so the branch is picked to keep
  // that component away from zero. The identity has trace 3, giving s = 4 and w = 1; a half turn
  // about x has diagonal 1, -1, -1, so the next branch gives s = 4 and x = 1.
  if (trace > 0) {
    const float s = std::sqrt(trace + 1.0f) * 2;
    q = {(m[1][2] - m[2][1]) / s, (m[2][0] - m[0][2]) / s, (m[0][1] - m[1][0]) / s, 0.25f * s};
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2;
    q = {0.25f * s, (m[1][0] + m[0][1]) / s, (m[2][0] + m[0][2]) / s, (m[1][2] - m[2][1]) / s};
  } else if (m[1][1] > m[2][2]) {
    const float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2;
    q = {(m[1][0] + m[0][1]) / s, 0.25f * s, (m[2][1] + m[1][2]) / s, (m[2][0] - m[0][2]) / s};
  } else {
    const float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2;
    q = {(m[2][0] + m[0][2]) / s, (m[2][1] + m[1][2]) / s, 0.25f * s, (m[0][1] - m[1][0]) / s};
  }
  return q;
}

}  // namespace

glm::mat3 rotation_matrix(const Quat& q) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  glm::mat3 r;
  r[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)};
  r[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)};
  r[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
  return r;
}

// The input must have a non-zero length, since every component is divided by it.
Quat normalised(const Quat& q) {
  const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  return {q[0] / len, q[1] / len, q[2] / len, q[3] / len};
}

JointTransform decompose_matrix(const glm::mat4& m) {
  JointTransform t;
  t.translation = glm::vec3(m[3]);
  t.scale = {glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])), glm::length(glm::vec3(m[2]))};
  // A mirroring matrix is no rotation, so the flip is put on z. Dividing the third column by the
  // negative scale then leaves a proper rotation: diag(-1, 1, 1) becomes scale z = -1 and a half
  // turn about y.
  if (glm::determinant(m) < 0) t.scale.z = -t.scale.z;
  glm::mat3 r(glm::vec3(m[0]) / t.scale.x, glm::vec3(m[1]) / t.scale.y, glm::vec3(m[2]) / t.scale.z);
  t.rotation = quaternion_of(r);
  return t;
}

JointTransform node_transform(const tinygltf::Node& node) {
  if (node.matrix.size() == 16) {
    glm::mat4 m;
    // Elements are stored column by column, so the translation sits at indices 12 to 14.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) m[c][r] = static_cast<float>(node.matrix[c * 4 + r]);
    return decompose_matrix(m);
  }
  // A field that is absent or of the wrong length keeps the JointTransform default.
  JointTransform t;
  if (node.translation.size() == 3)
    t.translation = {static_cast<float>(node.translation[0]), static_cast<float>(node.translation[1]),
                     static_cast<float>(node.translation[2])};
  if (node.rotation.size() == 4)
    for (int k = 0; k < 4; ++k) t.rotation[k] = static_cast<float>(node.rotation[k]);
  if (node.scale.size() == 3)
    t.scale = {static_cast<float>(node.scale[0]), static_cast<float>(node.scale[1]), static_cast<float>(node.scale[2])};
  return t;
}

glm::mat4 compose_transform(const JointTransform& t) {
  const glm::mat3 r = rotation_matrix(t.rotation);
  glm::mat4 m(1.0f);
  // Scaling the columns of the rotation applies scale first, then rotation, then translation.
  m[0] = glm::vec4(r[0] * t.scale.x, 0);
  m[1] = glm::vec4(r[1] * t.scale.y, 0);
  m[2] = glm::vec4(r[2] * t.scale.z, 0);
  m[3] = glm::vec4(t.translation, 1);
  return m;
}

glm::mat4 node_local_matrix(const tinygltf::Node& node) {
  // A given matrix is returned unsplit, because shear would be lost in a trip through
  // decompose_matrix.
  if (node.matrix.size() == 16) {
    glm::mat4 m;
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) m[c][r] = static_cast<float>(node.matrix[c * 4 + r]);
    return m;
  }
  return compose_transform(node_transform(node));
}

}  // namespace brenvik::assets
