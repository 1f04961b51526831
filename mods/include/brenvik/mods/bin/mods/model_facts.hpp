#pragma once
// The figures the reports give of an imported glTF model.

#include <cstddef>
#include <string>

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

// The names of the nodes the joints are bound to, in joint order and as the tool shows texts, a
// name that the next joint repeats given once, joined by ", ".
std::string joint_node_names(const assets::ImportedModel& model);

}  // namespace brenvik::mods::tool
