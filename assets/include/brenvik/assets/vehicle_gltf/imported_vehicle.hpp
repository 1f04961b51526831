#pragma once
// Vehicles imported from glTF into the shape of a game car model: one submodel per named part
// (body, doors, tyres, lamps, ...), one instance set per level of detail ("lod1_", "lod2_"), tags
// from "tag_" nodes, normal maps as PNG, and the RGBA base and paint images of the materials.
// Lengths in the file are metres; the model is in centimetres.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/gim/rgba_image.hpp"
#include "brenvik/assets/model_gltf/gltf_file.hpp"

namespace brenvik::assets {

struct ImportedVehicle {
  BntModel model;
  std::vector<std::pair<std::uint16_t, RgbaImage>> base_images;   // per material id
  std::vector<std::pair<std::uint16_t, RgbaImage>> paint_images;  // per paint material id
  std::vector<std::string> warnings;
};

inline constexpr std::uint16_t kFirstVehicleMaterialId = 60000;

Result<ImportedVehicle> load_gltf_vehicle(const std::filesystem::path& path);
Result<ImportedVehicle> import_gltf_vehicle(const GltfFile& file);

// The part number of a node's name (after the level prefix), if it names one.
std::optional<std::uint8_t> vehicle_part_number(std::string_view name);

}  // namespace brenvik::assets
