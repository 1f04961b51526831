#pragma once
// The model.glb of a converted car: one scene of root nodes, triangle meshes with positions,
// normals and texture coordinates, PBR materials and the PNG images they use, as binary glTF 2.0.

#include "brenvik/core/error.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/gta5/convert/car_model.hpp"

namespace brenvik::gta5 {

// The whole file. Fails when the JSON text cannot be produced (a name that is not UTF-8) or the
// model breaks its own invariants; no bytes are returned then.
core::Result<core::Bytes> write_glb(const CarModel& model);

}  // namespace brenvik::gta5
