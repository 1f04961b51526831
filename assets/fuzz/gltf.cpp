// glTF files come from mods: reading, validation and the three imports must never crash or read
// outside their buffers, whatever indices, counts and strides the document claims.
#include <cstdint>
#include <span>

#include "brenvik/assets/bicycle/bicycle_model.hpp"
#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/assets/vehicle_gltf/imported_vehicle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::assets;
  const std::span bytes(data, size);
  auto file = read_gltf_bytes(bytes);
  if (!file) return 0;
  (void)import_gltf_model(*file);
  (void)import_gltf_vehicle(*file);
  if (auto bicycle = import_gltf_bicycle(bytes)) (void)bicycle_rider_anchors(*bicycle, {0.1f, 1.0f, 0.5f, 0.5f});
  return 0;
}
