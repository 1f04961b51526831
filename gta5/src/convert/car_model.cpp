/*
 * Tests that the indices in a car model stay inside the lists they point into: textures, materials
 * and vertices. Normals and uvs must match the positions in number, and indices must form whole
 * triangles.
 */
#include "brenvik/gta5/convert/car_model.hpp"

namespace brenvik::gta5 {

bool car_model_is_consistent(const CarModel& model) {
  const auto texture_ok = [&](const std::optional<std::uint64_t>& t) { return !t || *t < model.textures.size(); };
  for (const auto& material : model.materials)
    if (!texture_ok(material.base_color_texture) || !texture_ok(material.normal_texture)) return false;
  for (const auto& node : model.nodes) {
    // A node without primitives has nothing to test and counts as consistent.
    if (!node.primitives) continue;
    for (const auto& p : *node.primitives) {
      const std::size_t n = p.positions.size();
      if (p.normals.size() != n || p.uvs.size() != n || p.indices.size() % 3 != 0) return false;
      if (p.material >= model.materials.size()) return false;
      for (const std::uint32_t i : p.indices)
        if (i >= n) return false;
    }
  }
  return true;
}

}  // namespace brenvik::gta5
