/*
 * Covers a collider with circles as seen from above. Kinds other than 1, 4, 5 and 6 give one
 * circle, slightly enlarged; the box-like kinds give a row of equal circles along their longer
 * side, or nothing when flag bit 0 is clear.
 */
#include "brenvik/game/traffic/contacts/collider_circles.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"

namespace brenvik::game {
namespace {

Vec3 column(const Collider& c, int i) { return {c.placement[4 * i], c.placement[4 * i + 1], c.placement[4 * i + 2]}; }

bool is_box_or_zone(std::uint8_t kind) { return kind == 1 || kind == 4 || kind == 5 || kind == 6; }

}  // namespace

void collider_circles(const Collider& object, std::vector<ColliderCircle>& out) {
  if (!is_box_or_zone(object.kind)) {
    out.push_back({object.position.x, object.position.y, object.position.z, object.radius + 0.15f});
    return;
  }
  if ((object.flags & 1) == 0) return;
  const Vec3 x = column(object, 0), y = column(object, 1), z = column(object, 2), t = column(object, 3);
  // Half the y column is taken off the placement's origin to reach the centre of the base.
  const Vec3 centre{t.x - 0.5f * y.x, t.y - 0.5f * y.y, t.z - 0.5f * y.z};
  // The two edges at the first corner run along X and along Z.
  const float lx = std::hypot(x.x, x.z), lz = std::hypot(z.x, z.z);
  const bool along_x = !(lz > lx);
  const float w = along_x ? lx : lz, a = along_x ? lz : lx;
  const Vec3 edge = along_x ? x : z;
  const float dir_x = w > 0 ? edge.x / w : 0, dir_z = w > 0 ? edge.z / w : 0;
  // A 4 by 1 box gets four circles of radius 0.71, centred at -1.5, -0.5, 0.5 and 1.5 along it.
  // The 0.5 floor keeps a thin object from needing a great many.
  const float count_f = std::ceil(w / core::fmax(a, 0.5f));
  // At most max_collider_circles however long the object; a non-finite one gives one circle.
  const std::uint32_t n = count_f >= 1 ? static_cast<std::uint32_t>(core::fmin(count_f, float(max_collider_circles))) : 1;
  const float half = w / (2.0f * static_cast<float>(n));
  const float radius = std::sqrt(half * half + (a / 2) * (a / 2));
  for (std::uint32_t i = 0; i < n; ++i) {
    const float along = (static_cast<float>(i) + 0.5f) * w / static_cast<float>(n) - w / 2;
    out.push_back({centre.x + dir_x * along, centre.y, centre.z + dir_z * along, radius});
  }
}

}  // namespace brenvik::game
