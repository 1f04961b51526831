#include "brenvik/gta5/simplify/simplify.hpp"

#include <algorithm>
#include <cmath>

#include <meshoptimizer.h>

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
// mesh's numbering.
std::vector<std::uint32_t> simplify_group(const PartMesh& mesh, const std::vector<std::uint32_t>& indices,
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

}  // namespace

SimplifiedMesh simplify_mesh(const PartMesh& mesh, std::uint64_t budget, float target_error,
                             [[maybe_unused]] float normal_weight, const std::function<float(std::uint64_t)>& weight) {
  SimplifiedMesh out;
  out.positions = mesh.positions;
  const std::size_t attributes = std::min(mesh.normals.size(), mesh.uvs.size());

  const std::uint64_t index_count = mesh.indices.size();
  if (budget >= (index_count + 2) / 3) {
    out.indices = mesh.indices;
  } else {
    const auto groups = group_by_material(mesh);
    const float scale = budget_scale(groups, weight, static_cast<float>(budget));
    for (const auto& g : groups) {
      const std::uint64_t triangles = g.indices.size() / 3;
      const std::uint64_t keep = std::min<std::uint64_t>(triangles, 4);
      const auto share = core::saturate_cast<std::uint64_t>(g.triangles() * core::fmin(weight(g.material) * scale, 1.0f));
      const std::uint64_t target = std::max(keep, share);
      if (target < triangles) {
        const auto kept = simplify_group(mesh, g.indices, target, target_error);
        out.indices.insert(out.indices.end(), kept.begin(), kept.end());
      } else {
        out.indices.insert(out.indices.end(), g.indices.begin(), g.indices.end());
      }
    }
  }

  const std::size_t normals = std::min(mesh.normals.size(), attributes);
  out.normals.reserve(normals);
  for (std::size_t i = 0; i < normals; ++i) {
    const Vec3& n = mesh.normals[i];
    const float length2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    if (length2 > 1e-12f) {
      const float inverse = 1.0f / std::sqrt(length2);
      out.normals.push_back({n[0] * inverse, n[1] * inverse, n[2] * inverse});
    } else {
      out.normals.push_back(n);
    }
  }
  out.uvs.assign(mesh.uvs.begin(), mesh.uvs.begin() + static_cast<std::ptrdiff_t>(attributes));
  return out;
}

}  // namespace brenvik::gta5
