#pragma once
// A game car model exported as binary glTF in memory: every instance placed in the car's frame
// in metres (no node transforms), one mesh per instance named after its part, the tags as named
// points, and one PNG image per distinct texture (a placeholder unless an image is supplied).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/core/error.hpp"

namespace brenvik::assets {

// The decoded pixels of one texture of the model (RGBA, rows from the top).
struct BntTextureImage {
  std::uint16_t texture = 0;
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Result<std::vector<std::uint8_t>> write_bnt_gltf(const BntModel& model, std::span<const BntTextureImage> images);

// The node name of a part number: body, door_fl, tyre_rr, ... or "part_" and the number.
std::string bnt_part_name(std::uint8_t part);

}  // namespace brenvik::assets
