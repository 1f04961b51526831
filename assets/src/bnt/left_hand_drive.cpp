// Left-hand drive: the steering parts and the cabin move to the other side, and so do the tags of
// the driver's side. The operation is its own inverse.
#include <cmath>
#include <limits>
#include <string_view>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/core/num.hpp"

namespace brenvik::assets {
namespace {

struct Range {
  float min = std::numeric_limits<float>::infinity();
  float max = -std::numeric_limits<float>::infinity();
  bool any = false;
};

// The x range of the submodel's vertices as the instance places them (NaN ignored).
Range placed_x_range(const BntSubmodel& submodel, const BntInstance& instance) {
  Range range;
  const auto& m = instance.matrix;
  const auto& s = instance.scale;
  for (const auto& mesh : submodel.meshes)
    for (const auto& v : mesh.vertices) {
      const auto& p = v.position;
      const float x = p[0] * s[0] * m[0] + p[1] * s[1] * m[4] + p[2] * s[2] * m[8] + m[12];
      range.min = core::fmin(range.min, x);
      range.max = core::fmax(range.max, x);
      range.any = true;
    }
  return range;
}

bool should_mirror(std::uint8_t kind, const Range& r) {
  switch (kind) {
    case 13:
    case 34: return r.max - r.min < 70.0f && std::fabs((r.min + r.max) * 0.5f) > 5.0f;
    case 15: return std::fabs(r.min + r.max) <= 1.5f;
    default: return false;
  }
}

bool is_driver_side_tag(std::string_view name) {
  return name.starts_with("ST") || name.starts_with("DH01") || name.starts_with("DH02");
}

}  // namespace

void set_left_hand_drive(BntModel& model, bool flag) {
  if (model.left_hand_drive == flag) return;
  model.left_hand_drive = flag;
  for (auto& set : model.instance_sets)
    for (auto& instance : set) {
      const BntSubmodel* submodel = find_submodel(model, instance.submodel);
      if (!submodel || submodel->meshes.empty()) continue;
      const Range range = placed_x_range(*submodel, instance);
      if (!range.any || !should_mirror(submodel->kind, range)) continue;
      for (int row = 0; row < 4; ++row) instance.matrix[row * 4] = -instance.matrix[row * 4];
    }
  for (auto& tag : model.tags)
    if (is_driver_side_tag(tag.name)) tag.x = tag.x == -32768 ? std::int16_t{32767} : static_cast<std::int16_t>(-tag.x);
}

}  // namespace brenvik::assets
