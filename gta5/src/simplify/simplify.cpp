#include "brenvik/gta5/simplify/simplify.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include <meshoptimizer.h>

#include "simplify/wasm_simplifier.h"

#include "brenvik/core/num.hpp"

namespace brenvik::gta5 {

namespace {

struct Group {
  std::uint64_t material;
  std::vector<std::uint32_t> indices;
  float triangles() const { return static_cast<float>(indices.size() / 3); }
};

// Triangles grouped by their first vertex's material, groups in order of first appearance.
std::vector<Group> group_by_material(const PartMesh& mesh) {
  std::vector<Group> groups;
  const std::size_t triangles = mesh.indices.size() / 3;
  for (std::size_t t = 0; t < triangles; ++t) {
    const std::uint32_t* tri = &mesh.indices[3 * t];
    const std::uint64_t key = mesh.materials[tri[0]];
    auto group = std::find_if(groups.begin(), groups.end(), [key](const Group& g) { return g.material == key; });
    if (group == groups.end()) group = groups.insert(groups.end(), Group{key, {}});
    group->indices.insert(group->indices.end(), tri, tri + 3);
  }
  return groups;
}

float share_sum(const std::vector<Group>& groups, const std::function<float(std::uint64_t)>& weight, float scale) {
  float sum = -0.0f;
  for (const auto& g : groups) sum += g.triangles() * core::fmin(weight(g.material) * scale, 1.0f);
  return sum;
}

// The scale at which the shares add up to the budget: doubled up to past a million, then 40
// bisection steps; the upper end is used.
float budget_scale(const std::vector<Group>& groups, const std::function<float(std::uint64_t)>& weight, float budget) {
  float scale = 1.0f;
  for (;;) {
    if (!(budget > share_sum(groups, weight, scale))) break;
    if (scale >= 1000000.0f) break;
    scale *= 2.0f;
  }
  float lo = 0.0f, hi = scale;
  for (int step = 0; step < 40; ++step) {
    const float mid = (lo + hi) * 0.5f;
    if (budget > share_sum(groups, weight, mid))
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

// Simplifies one group on its own vertices, compacted, and returns its kept indices in the
// mesh's numbering. Vertices keep their positions and attributes: the path of a mesh that the
// WebAssembly simplifier could not take.
std::vector<std::uint32_t> simplify_group_plainly(const PartMesh& mesh, const std::vector<std::uint32_t>& indices,
                                                  std::uint64_t target, float target_error) {
  std::vector<std::uint32_t> local(indices.size());
  std::vector<std::uint32_t> global;
  std::unordered_map<std::uint32_t, std::uint32_t> remap;
  std::vector<float> positions;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const auto [it, inserted] = remap.try_emplace(indices[i], static_cast<std::uint32_t>(global.size()));
    if (inserted) {
      global.push_back(indices[i]);
      const Vec3& p = mesh.positions[indices[i]];
      positions.insert(positions.end(), p.begin(), p.end());
    }
    local[i] = it->second;
  }
  std::vector<std::uint32_t> kept(local.size());
  const std::size_t count = meshopt_simplify(kept.data(), local.data(), local.size(), positions.data(), global.size(),
                                             3 * sizeof(float), static_cast<std::size_t>(target * 3), target_error,
                                             0, nullptr);
  kept.resize(count);
  for (auto& i : kept) i = global[i];
  return kept;
}

// Per vertex: normal x, y, z, then u, v.
constexpr std::size_t attribute_floats = 5;
constexpr std::uint32_t sparse_option = 2;  // meshopt_SimplifySparse

// The working buffers of one mesh in the memory of a WebAssembly simplifier instance, where they
// stay for every group: positions (stride 12), attributes (stride 20), the attribute weights and
// room for the largest group's indices.
class WasmBuffers {
 public:
  ~WasmBuffers() { brenvik_wasm_simplifier_delete(simplifier_); }

  // False when the instance or its memory cannot be had.
  bool open(const std::vector<Vec3>& positions, const std::vector<float>& attributes, float normal_weight,
            std::size_t largest_group) {
    simplifier_ = brenvik_wasm_simplifier_new();
    if (!simplifier_) return false;
    vertices_ = positions.size();
    const std::array<float, attribute_floats> weights = {normal_weight, normal_weight, normal_weight, 2.0f, 2.0f};
    positions_ = reserve(vertices_ * sizeof(Vec3));
    // Vertices past the attribute count keep zeros (fresh memory is zeroed).
    attributes_ = reserve(vertices_ * attribute_floats * sizeof(float));
    weights_ = reserve(sizeof weights);
    indices_ = reserve(largest_group * sizeof(std::uint32_t));
    if (!positions_ || !attributes_ || !weights_ || !indices_) return false;
    std::memcpy(at(positions_), positions.data(), vertices_ * sizeof(Vec3));
    std::memcpy(at(attributes_), attributes.data(), attributes.size() * sizeof(float));
    std::memcpy(at(weights_), weights.data(), sizeof weights);
    return true;
  }

  // Simplifies the group in place toward `target` triangles; nothing when the module trapped or
  // gave back what no simplifier gives (more indices than it got, or one past the vertices).
  std::optional<std::vector<std::uint32_t>> simplify(const std::vector<std::uint32_t>& group, std::uint64_t target,
                                                     float target_error, bool sparse) {
    std::memcpy(at(indices_), group.data(), group.size() * sizeof(std::uint32_t));
    const brenvik_wasm_simplify_args args = {
        .indices = indices_,
        .index_count = static_cast<std::uint32_t>(group.size()),
        .positions = positions_,
        .vertex_count = static_cast<std::uint32_t>(vertices_),
        .positions_stride = sizeof(Vec3),
        .attributes = attributes_,
        .attributes_stride = attribute_floats * sizeof(float),
        .weights = weights_,
        .attribute_count = attribute_floats,
        .vertex_lock = 0,
        .target_index_count = static_cast<std::uint32_t>(target * 3),
        .target_error = target_error,
        .options = sparse ? sparse_option : 0,
        .result_error = 0,
    };
    std::uint32_t count = 0;
    if (brenvik_wasm_simplify_with_update(simplifier_, &args, &count) != 0 || count > group.size()) return std::nullopt;
    std::vector<std::uint32_t> kept(count);
    std::memcpy(kept.data(), at(indices_), count * sizeof(std::uint32_t));
    if (std::any_of(kept.begin(), kept.end(), [&](std::uint32_t i) { return i >= vertices_; })) return std::nullopt;
    return kept;
  }

  // The buffers as the simplifier left them.
  void read_back(std::vector<Vec3>& positions, std::vector<float>& attributes) const {
    positions.resize(vertices_);
    std::memcpy(positions.data(), at(positions_), vertices_ * sizeof(Vec3));
    attributes.resize(vertices_ * attribute_floats);
    std::memcpy(attributes.data(), at(attributes_), attributes.size() * sizeof(float));
  }

 private:
  std::uint32_t reserve(std::uint64_t bytes) {
    return brenvik_wasm_simplifier_reserve(simplifier_, std::max<std::uint64_t>(bytes, 4));
  }
  std::uint8_t* at(std::uint32_t address) const {
    std::uint64_t size = 0;
    return brenvik_wasm_simplifier_memory(simplifier_, &size) + address;
  }

  brenvik_wasm_simplifier* simplifier_ = nullptr;
  std::size_t vertices_ = 0;
  std::uint32_t positions_ = 0, attributes_ = 0, weights_ = 0, indices_ = 0;
};

struct GroupTarget {
  const Group* group;
  std::uint64_t target;  // triangles; the group is simplified only when below its count
};

std::vector<GroupTarget> group_targets(const std::vector<Group>& groups,
                                       const std::function<float(std::uint64_t)>& weight, float scale) {
  std::vector<GroupTarget> targets;
  for (const auto& g : groups) {
    const std::uint64_t triangles = g.indices.size() / 3;
    const std::uint64_t keep = std::min<std::uint64_t>(triangles, 4);
    const auto share = core::saturate_cast<std::uint64_t>(g.triangles() * core::fmin(weight(g.material) * scale, 1.0f));
    targets.push_back({&g, std::max(keep, share)});
  }
  return targets;
}

// meshopt_simplifyWithUpdate on every group that is over its target, the groups in order on the
// shared buffers; nothing when the WebAssembly simplifier cannot take the mesh (its memory
// cannot hold it, or it trapped).
bool simplify_with_update(const PartMesh& mesh, const std::vector<GroupTarget>& targets, float target_error,
                          float normal_weight, SimplifiedMesh& out, std::vector<float>& attribute_buffer) {
  std::size_t largest = 0;
  for (const auto& t : targets) largest = std::max(largest, t.group->indices.size());
  WasmBuffers buffers;
  if (!buffers.open(mesh.positions, attribute_buffer, normal_weight, largest)) return false;
  const bool sparse = targets.size() >= 2;
  for (const auto& [group, target] : targets) {
    if (target < group->indices.size() / 3) {
      const auto kept = buffers.simplify(group->indices, target, target_error, sparse);
      if (!kept) return false;
      out.indices.insert(out.indices.end(), kept->begin(), kept->end());
    } else {
      out.indices.insert(out.indices.end(), group->indices.begin(), group->indices.end());
    }
  }
  buffers.read_back(out.positions, attribute_buffer);
  return true;
}

}  // namespace

SimplifiedMesh simplify_mesh(const PartMesh& mesh, std::uint64_t budget, float target_error, float normal_weight,
                             const std::function<float(std::uint64_t)>& weight) {
  SimplifiedMesh out;
  const std::size_t attributes = std::min(mesh.normals.size(), mesh.uvs.size());
  // Normal x, y, z, u, v per vertex, as the simplifier leaves them; the input's when it is not run.
  std::vector<float> attribute_buffer(attributes * attribute_floats);
  for (std::size_t i = 0; i < attributes; ++i) {
    float* a = &attribute_buffer[i * attribute_floats];
    a[0] = mesh.normals[i][0], a[1] = mesh.normals[i][1], a[2] = mesh.normals[i][2];
    a[3] = mesh.uvs[i][0], a[4] = mesh.uvs[i][1];
  }
  out.positions = mesh.positions;

  const std::uint64_t index_count = mesh.indices.size();
  if (budget >= (index_count + 2) / 3) {
    out.indices = mesh.indices;
  } else {
    const auto groups = group_by_material(mesh);
    const auto targets = group_targets(groups, weight, budget_scale(groups, weight, static_cast<float>(budget)));
    if (!simplify_with_update(mesh, targets, target_error, normal_weight, out, attribute_buffer)) {
      // The mesh goes the plain way instead: edges collapse onto vertices that stay where they are.
      out.indices.clear();
      for (const auto& [group, target] : targets) {
        const auto kept = target < group->indices.size() / 3
                              ? simplify_group_plainly(mesh, group->indices, target, target_error)
                              : group->indices;
        out.indices.insert(out.indices.end(), kept.begin(), kept.end());
      }
    }
  }

  const std::size_t normals = std::min(mesh.normals.size(), attributes);
  out.normals.reserve(normals);
  for (std::size_t i = 0; i < normals; ++i) {
    const float* a = &attribute_buffer[i * attribute_floats];
    const float length2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    if (length2 > 1e-12f) {
      const float inverse = 1.0f / std::sqrt(length2);
      out.normals.push_back({a[0] * inverse, a[1] * inverse, a[2] * inverse});
    } else {
      out.normals.push_back(mesh.normals[i]);
    }
  }
  out.uvs.reserve(attributes);
  for (std::size_t i = 0; i < attributes; ++i)
    out.uvs.push_back({attribute_buffer[i * attribute_floats + 3], attribute_buffer[i * attribute_floats + 4]});
  return out;
}

}  // namespace brenvik::gta5
