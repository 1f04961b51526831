// Measuring the game's own cars: each model exported as glTF in memory and read back, its
// length axis taken from the bounds of its main-level meshes.
#include <limits>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/model_gltf/gltf_file.hpp"
#include "brenvik/assets/vehicle_gltf/bnt_export.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/gta5/pack/build_driver.hpp"
#include "brenvik/gta5/pack/plan.hpp"

namespace brenvik::gta5 {

core::Result<float> game_car_centre(std::span<const std::uint8_t> bnt_file) {
  const assets::BntModel model = BRENVIK_TRY(assets::parse_bnt_model(bnt_file));
  const auto glb = BRENVIK_TRY(assets::write_bnt_gltf(model, {}));
  const assets::GltfFile file = BRENVIK_TRY(assets::read_gltf_bytes(glb));
  const tinygltf::Model& doc = file.document;
  float zmin = std::numeric_limits<float>::max();
  float zmax = -zmin;
  for (const tinygltf::Node& node : doc.nodes) {
    if (node.mesh < 0 || node.name.empty() || node.name.starts_with("lod")) continue;
    for (const tinygltf::Primitive& primitive : doc.meshes[static_cast<std::size_t>(node.mesh)].primitives) {
      const auto position = primitive.attributes.find("POSITION");
      if (position == primitive.attributes.end()) continue;
      const tinygltf::Accessor& a = doc.accessors[static_cast<std::size_t>(position->second)];
      if (a.minValues.size() < 3 || a.maxValues.size() < 3) continue;
      zmin = core::fmin(zmin, static_cast<float>(a.minValues[2]));
      zmax = core::fmax(zmax, static_cast<float>(a.maxValues[2]));
    }
  }
  if (zmin > zmax) return core::fail("no geometry");
  return (zmin + zmax) * 0.5f;
}

GameCarCentres measure_game_cars(const assets::Disc& disc) {
  GameCarCentres centres;
  for (const ReplacementCar& row : replacement_plan()) {
    const auto bytes = assets::read_disc_file(disc, fmt::format("cars/{}.bnt", row.id));
    if (!bytes) continue;
    // A car that cannot be measured keeps no centre; its replacement is then centred on 0.
    if (const auto centre = game_car_centre(*bytes)) centres.insert_or_assign(std::string(row.id), *centre);
  }
  return centres;
}

}  // namespace brenvik::gta5
