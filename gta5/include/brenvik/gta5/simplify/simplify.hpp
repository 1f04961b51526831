#pragma once
// Reduces a part mesh to a triangle budget, shared among its materials by a weight per
// material, each material's triangles simplified on their own.

#include <cstdint>
#include <functional>
#include <vector>

#include "brenvik/gta5/convert/mesh_tools.hpp"

namespace brenvik::gta5 {

// Vertex numbering is the input's: no vertex is removed or reordered.
struct SimplifiedMesh {
  std::vector<std::uint32_t> indices;
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;  // unit length, or the input normal where that has no length
  std::vector<Vec2> uvs;
};

// `weight` maps a material index to its weight; it is called many times and must be cheap.
// The simplifier (meshopt_simplifyWithUpdate) moves the kept vertices and updates their normals
// and uvs; `normal_weight` weighs each normal component in its error, each uv component weighs 2.
// Should the simplifier not take the mesh (its memory cannot hold it, or it failed), the groups
// are simplified the plain way instead and every vertex keeps its place and attributes.
SimplifiedMesh simplify_mesh(const PartMesh& mesh, std::uint64_t budget, float target_error, float normal_weight,
                             const std::function<float(std::uint64_t)>& weight);

}  // namespace brenvik::gta5
