#pragma once
// The figures the reports give of an imported glTF model.

#include <cstddef>

namespace brenvik::assets {
struct ImportedModel;
}

namespace brenvik::mods::tool {

// Each mesh's index count divided by 3, the remainders dropped, summed over the meshes.
std::size_t triangle_count(const assets::ImportedModel& model);

// The bounding box's extent along x, y and z, in metres.
struct ModelSize {
  float x = 0, y = 0, z = 0;
};
ModelSize model_size(const assets::ImportedModel& model);

}  // namespace brenvik::mods::tool
