#pragma once
// Tools the conversion builds its meshes with: two mesh builders that weld equal vertices as
// they are added, the lookup of a bone's point by name, the 4x4 matrix product and the float
// order used for percentiles.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brenvik/gta5/frag/fragment.hpp"

namespace brenvik::gta5 {

using Vec3 = std::array<float, 3>;
using Vec2 = std::array<float, 2>;
using Mat4 = std::array<float, 16>;  // column-major

template <std::size_t N>
struct WeldKeyHash {
  std::size_t operator()(const std::array<std::uint32_t, N>& key) const {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::uint32_t word : key) h = (h ^ word) * 0x100000001b3ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

using PartWeldKey = std::array<std::uint32_t, 9>;
using WeldKey = std::array<std::uint32_t, 8>;

// One converted part while it is built: vertices weld on position, normal, uv and material.
struct PartMesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Vec2> uvs;
  std::vector<std::uint64_t> materials;
  std::vector<std::uint32_t> indices;
  std::unordered_map<PartWeldKey, std::uint32_t, WeldKeyHash<9>> weld_map;
};

// The same without materials.
struct WeldedMesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Vec2> uvs;
  std::vector<std::uint32_t> indices;
  std::unordered_map<WeldKey, std::uint32_t, WeldKeyHash<8>> weld_map;
};

struct MeshVertex {
  Vec3 position;
  Vec3 normal;
  float u = 0;
  float v = 0;
};

// Appends the index of the welded vertex (three calls make a triangle).
void mesh_add_vertex(PartMesh& mesh, const Vec3& position, const Vec3& normal, float u, float v,
                     std::uint64_t material);
// Appends the triangle's three indices, or none when two corners weld into one.
void mesh_add_triangle(WeldedMesh& mesh, const MeshVertex& a, const MeshVertex& b, const MeshVertex& c);

// The bones of a car as the bone lookup reads them.
struct BoneData {
  std::span<const Bone> bones;
  std::span<const Mat4> matrices;  // placement of each bone in the GTA V frame
  const std::unordered_map<std::uint64_t, Vec3>* overrides = nullptr;
  bool mirror = false;
};

// The named bone's point in the model frame added to `base`, or `fallback` when no bone has
// that name.
Vec3 bone_position(const Vec3& base, const BoneData& bones, std::string_view name, const Vec3& fallback);

// The first bone whose name matches, ASCII letters compared without case.
std::optional<std::size_t> find_name_ignore_case(std::span<const Bone> bones, std::string_view name);

// second x first: `first` applies before `second`.
Mat4 mat4_mul(const Mat4& first, const Mat4& second);

// Stable ascending sort by the IEEE 754 total order.
void sort_total_order(std::vector<float>& values);

}  // namespace brenvik::gta5
