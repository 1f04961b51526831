/*
 * Builds indexed meshes by welding equal vertices, and holds the bone lookup, matrix product and
 * float sort that the conversion stages share. Both mesh builders form a key from the bits of a
 * vertex's fields, and the mesh's weld_map turns that key into a vertex index, so the map and the
 * vertex arrays must grow together. bone_position finds a bone by name and carries its point from
 * GTA V axes into the model frame.
 */
#include "brenvik/gta5/convert/mesh_tools.hpp"

#include <algorithm>
#include <bit>

#include "brenvik/core/num.hpp"

namespace brenvik::gta5 {

namespace {

// A zero contributes +0.0, so that -0.0 and +0.0 weld.
std::uint32_t key_word(float v) { return v == 0.0f ? 0u : std::bit_cast<std::uint32_t>(v); }

// Only the first eight words are filled; longer keys leave the rest zero for the caller, as
// mesh_add_vertex does with the material. Equality is by bits, without tolerance, so nearly equal
// vertices stay apart.
template <std::size_t N>
std::array<std::uint32_t, N> weld_key(const Vec3& p, const Vec3& n, float u, float v) {
  std::array<std::uint32_t, N> key{};
  key[0] = key_word(p[0]);
  key[1] = key_word(p[1]);
  key[2] = key_word(p[2]);
  key[3] = key_word(n[0]);
  key[4] = key_word(n[1]);
  key[5] = key_word(n[2]);
  key[6] = key_word(u);
  key[7] = key_word(v);
  return key;
}

std::uint32_t add_welded(WeldedMesh& mesh, const MeshVertex& vertex) {
  const auto key = weld_key<8>(vertex.position, vertex.normal, vertex.u, vertex.v);
  // The candidate index is the array size before the push, which is the place the new vertex will
  // take.
  const auto [it, inserted] = mesh.weld_map.try_emplace(key, static_cast<std::uint32_t>(mesh.positions.size()));
  if (inserted) {
    mesh.positions.push_back(vertex.position);
    mesh.normals.push_back(vertex.normal);
    mesh.uvs.push_back({vertex.u, vertex.v});
  }
  return it->second;
}

}  // namespace

// Adds one index per call, so three calls make a triangle. The material is part of the key: one
// corner shared by two materials becomes two vertices.
void mesh_add_vertex(PartMesh& mesh, const Vec3& position, const Vec3& normal, float u, float v,
                     std::uint64_t material) {
  auto key = weld_key<9>(position, normal, u, v);
  key[8] = static_cast<std::uint32_t>(material);
  const auto [it, inserted] = mesh.weld_map.try_emplace(key, static_cast<std::uint32_t>(mesh.positions.size()));
  if (inserted) {
    mesh.positions.push_back(position);
    mesh.normals.push_back(normal);
    mesh.uvs.push_back({u, v});
    mesh.materials.push_back(material);
  }
  mesh.indices.push_back(it->second);
}

void mesh_add_triangle(WeldedMesh& mesh, const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
  const std::uint32_t i0 = add_welded(mesh, a), i1 = add_welded(mesh, b), i2 = add_welded(mesh, c);
  // Corners that welded together leave no area, so no indices are written; vertices already added
  // stay in the mesh.
  if (i0 == i1 || i1 == i2 || i0 == i2) return;
  mesh.indices.insert(mesh.indices.end(), {i0, i1, i2});
}

std::optional<std::size_t> find_name_ignore_case(std::span<const Bone> bones, std::string_view name) {
  for (std::size_t i = 0; i < bones.size(); ++i) {
    const std::string& candidate = bones[i].name;
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) {
      // Folds ASCII letters only; other bytes must match exactly.
      const auto fold = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
      same = fold(candidate[k]) == fold(name[k]);
    }
    if (same) return i;
  }
  return std::nullopt;
}

Vec3 bone_position(const Vec3& base, const BoneData& data, std::string_view name, const Vec3& fallback) {
  const auto index = find_name_ignore_case(data.bones, name);
  if (!index) return fallback;
  Vec3 point{0, 0, 0};
  // Without overrides this is an empty iterator that must not be compared, hence the pointer test
  // first in the next condition.
  const auto override_point = data.overrides ? data.overrides->find(*index) : decltype(data.overrides->end()){};
  if (data.overrides && override_point != data.overrides->end()) {
    point = override_point->second;
  } else if (*index < data.matrices.size()) {
    const Mat4& m = data.matrices[*index];
    point = {m[12], m[13], m[14]};
  }
  // With mirror off, base {0, 1, 0} and point {0.5, 2, 0.3} give {-0.5, 1.3, 2}.
  const float x = data.mirror ? point[0] : -point[0];
  // The GTA V up axis (z) becomes the model's second axis, its forward axis (y) the third.
  return {base[0] + x, base[1] + point[2], base[2] + point[1]};
}

// The product applies first and then second to a point, in the layout transform_point reads, so
// swapping the arguments changes the result.
Mat4 mat4_mul(const Mat4& first, const Mat4& second) {
  Mat4 out{};
  for (int j = 0; j < 4; ++j)
    for (int r = 0; r < 4; ++r) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += first[4 * j + k] * second[4 * k + r];
      out[4 * j + r] = sum;
    }
  return out;
}

// Plain < breaks the ordering rule that sorting relies on as soon as a NaN is among the values.
void sort_total_order(std::vector<float>& values) { std::stable_sort(values.begin(), values.end(), core::TotalLess{}); }

}  // namespace brenvik::gta5
