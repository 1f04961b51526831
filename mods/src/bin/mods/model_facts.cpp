#include "brenvik/mods/bin/mods/model_facts.hpp"

#include "brenvik/assets/model_gltf/imported_model.hpp"

namespace brenvik::mods::tool {

std::size_t triangle_count(const assets::ImportedModel& model) {
  std::size_t count = 0;
  for (const assets::ModelMesh& mesh : model.meshes) count += mesh.indices.size() / 3;
  return count;
}

ModelSize model_size(const assets::ImportedModel& model) {
  const auto& b = model.bounds;
  return {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
}

}  // namespace brenvik::mods::tool
