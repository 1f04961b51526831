// The wheels from the fragment's physics children, the drop of stray far-away triangles, the
// tyre fallback and the car's measured extent.
#include <algorithm>
#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"
#include "convert/stages.hpp"

namespace brenvik::gta5 {
namespace {

// A child matches when its bone tag equals one of these. The scan in add_wheels runs in child
// order, so the order of the tags here does not matter.
constexpr std::array<std::uint16_t, 2> kFrontTags = {27922, 26418};
constexpr std::array<std::uint16_t, 8> kRearTags = {27902, 26398, 29921, 29922, 29923, 5857, 5858, 5859};

// One wheel to place: the bone it goes to, which of the two source drawables it takes, and whether
// that drawable is turned to face the other side.
struct WheelRow {
  std::string_view bone;
  bool front;
  bool half_turn;
};
constexpr std::array<WheelRow, 4> kWheels = {{
    {"wheel_lf", true, false}, {"wheel_rf", true, true}, {"wheel_lr", false, false}, {"wheel_rr", false, true}}};

// Also the sign that nothing was measured: measure_extent treats a ground still equal to this as a
// car without tyres.
constexpr float kLargest = std::numeric_limits<float>::max();

bool has_models(const Drawable& d) { return !d.lod_high.empty() || !d.lod_med.empty() || !d.lod_low.empty(); }

template <std::size_t N>
bool tag_in(std::uint16_t tag, const std::array<std::uint16_t, N>& tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Larger / smaller of the running value and a coordinate; a NaN coordinate changes nothing.
void widen_max(float& value, float x) {
  if (x > value) value = x;
}
void widen_min(float& value, float x) {
  if (x < value) value = x;
}

}  // namespace

// Takes the first front and the first rear child that have models and places them at up to four
// wheel bones. An axle without a child of its own borrows the other's drawable. A fragment without
// physics or without a usable child succeeds and leaves parts unchanged.
core::Result<void> add_wheels(CarConverter& c, const LoadedCar& car, PartMap& parts) {
  if (!car.fragment.physics || car.fragment.physics->children.empty()) return {};
  const FragChild* front = nullptr;
  const FragChild* rear = nullptr;
  for (const FragChild& child : car.fragment.physics->children) {
    // A tagged child without any models must not claim the axle, or a later child that has them
    // would be passed over.
    if (!child.drawable || !has_models(*child.drawable)) continue;
    if (!front && tag_in(child.bone_tag, kFrontTags)) front = &child;
    if (!rear && tag_in(child.bone_tag, kRearTags)) rear = &child;
  }
  if (!front && !rear) return {};
  // At least one of the two is set here, so both pointers are valid in the loop.
  const FragChild* front_child = front ? front : rear;
  const FragChild* rear_child = rear ? rear : front;

  for (const WheelRow& row : kWheels) {
    const auto bone = find_name_ignore_case(c.bones, row.bone);
    if (!bone) continue;
    const Drawable& drawable = *(row.front ? front_child : rear_child)->drawable;
    Vec3 position{0, 0, 0};
    // A position recorded for the bone wins over its world matrix. A bone found in neither leaves
    // the wheel at the origin.
    if (const auto it = c.wheel_positions.find(*bone); it != c.wheel_positions.end()) {
      position = it->second;
    } else if (*bone < c.bone_world.size()) {
      const Mat4& m = c.bone_world[*bone];
      position = {m[12], m[13], m[14]};
    }
    Mat4 base = kIdentity;
    if (row.half_turn) {
      // Negating x and z together is a half turn about y, not a mirror: (1, 2, 3) becomes (-1, 2,
      // -3), and the triangles keep their winding.
      base[0] = -1;
      base[10] = -1;
    }
    base[12] = position[0];
    base[13] = position[1];
    base[14] = position[2];
    add_to_part_map(parts, BRENVIK_TRY(collect_part_triangles(c, first_models(drawable), car.shader_table, base, *bone)));
  }
  return {};
}

void drop_far_triangles(CarConverter& c, PartMap& parts) {
  std::vector<float> xs, ys, zs;
  for (const auto& [name, triangles] : parts)
    for (const PartTriangle& t : triangles) {
      xs.push_back(t.corners[0].position[0]);
      ys.push_back(t.corners[0].position[1]);
      zs.push_back(t.corners[0].position[2]);
    }
  const std::size_t n = xs.size();
  // Small cars are left as they are. This also keeps the indexing below away from empty lists.
  if (n <= 100) return;
  // The axes are sorted independently, so entries at the same index no longer belong to one
  // corner.
  sort_total_order(xs);
  sort_total_order(ys);
  sort_total_order(zs);
  // With 1000 triangles these are 10 and 990, so a few stray corners at either end cannot stretch
  // the box.
  const auto lo = core::saturate_cast<std::size_t>(static_cast<float>(n) * 0.01f);
  const auto hi = core::saturate_cast<std::size_t>(static_cast<float>(n) * 0.99f);

  float floor = zs[lo] - 0.75f;
  float wheel_low = kLargest;
  bool wheel_seen = false;
  for (const auto& [name, triangles] : parts) {
    if (!name.starts_with("tyre_") && !name.starts_with("rim_")) continue;
    for (const PartTriangle& t : triangles)
      for (const PartVertex& v : t.corners)
        if (!std::isnan(v.position[2])) {
          wheel_seen = true;
          widen_min(wheel_low, v.position[2]);
        }
  }
  // Wheels can only raise the floor: a floor of -1.35 and a lowest wheel vertex at -0.3 give
  // -0.55.
  if (wheel_seen) floor = core::fmax(floor, wheel_low - 0.25f);
  const std::array<float, 3> low{xs[lo] - 0.75f, ys[lo] - 0.75f, floor};
  const std::array<float, 3> high{xs[hi] + 0.75f, ys[hi] + 0.75f, zs[hi] + 0.75f};

  std::uint64_t dropped = 0;
  for (auto& [name, triangles] : parts) {
    const auto kept = std::remove_if(triangles.begin(), triangles.end(), [&](const PartTriangle& t) {
      for (int axis = 0; axis < 3; ++axis) {
        const float centre =
            (t.corners[0].position[axis] + t.corners[1].position[axis] + t.corners[2].position[axis]) / 3.0f;
        // Written as a negated test so that a NaN centre, which fails both comparisons, is dropped
        // too.
        if (!(centre >= low[axis] && centre <= high[axis])) return true;
      }
      return false;
    });
    dropped += static_cast<std::uint64_t>(triangles.end() - kept);
    triangles.erase(kept, triangles.end());
  }
  if (dropped > 0) c.notes.push_back(fmt::format("{} triangles far outside the car dropped", dropped));
  std::erase_if(parts, [](const auto& entry) { return entry.second.empty(); });
}

void tyre_fallback(PartMap& parts) {
  for (const char* suffix : {"fl", "fr", "rl", "rr"}) {
    const std::string tyre = std::string("tyre_") + suffix;
    const auto rim = parts.find(std::string("rim_") + suffix);
    if (parts.contains(tyre) || rim == parts.end()) continue;
    // The triangles are taken out first because erasing the part ends the life of what the
    // iterator refers to.
    std::vector<PartTriangle> triangles = std::move(rim->second);
    parts.erase(rim);
    parts.emplace(tyre, std::move(triangles));
  }
}

core::Result<CarExtent> measure_extent(const PartMap& parts) {
  if (parts.empty()) return core::fail("no tyres found");
  CarExtent e{0, kLargest, -kLargest, -kLargest, kLargest};
  for (const auto& [name, triangles] : parts) {
    const bool tyre = name.starts_with("tyre_");
    for (const PartTriangle& t : triangles)
      for (const PartVertex& v : t.corners) {
        const auto& p = v.position;
        widen_max(e.max_y, p[1]);
        widen_min(e.min_y, p[1]);
        widen_max(e.top, p[2]);
        // Measured from x = 0, not as half the spread: x from -0.9 to 1.0 gives 1.0.
        widen_max(e.half_width, std::fabs(p[0]));
        if (tyre) widen_min(e.ground, p[2]);
      }
  }
  // Reached when no part is a tyre, and also when the tyre parts hold no usable height.
  if (e.ground == kLargest) return core::fail("no tyres found");
  return e;
}

}  // namespace brenvik::gta5
