/*
 * Works out the facts the models report prints about a loaded model: its triangle total, its
 * extent along each axis and the names of its joints.
 */
#include "brenvik/mods/bin/mods/model_facts.hpp"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/mods/bin/mods/shown.hpp"

namespace brenvik::mods::tool {

std::size_t triangle_count(const assets::ImportedModel& model) {
  std::size_t count = 0;
  // Three indices make a triangle, so a mesh with 36 indices adds 12.
  for (const assets::ModelMesh& mesh : model.meshes) count += mesh.indices.size() / 3;
  return count;
}

ModelSize model_size(const assets::ImportedModel& model) {
  const auto& b = model.bounds;
  return {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
}

std::string joint_node_names(const assets::ImportedModel& model) {
  std::vector<std::string> names;
  for (const assets::ModelJoint& joint : model.joints) {
    std::string name = shown(joint.name);
    // Drops only repeats that stand next to each other: a, a, b, a becomes "a, b, a".
    if (names.empty() || names.back() != name) names.push_back(std::move(name));
  }
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace brenvik::mods::tool
