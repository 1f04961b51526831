/*
 * Answers whether a police unit can see or notice its target, and which side of the target a unit
 * may take. Distance and facing are measured on the ground plane, and the collision world is asked
 * once those tests do not settle the matter. claim_side records the choice in the shared claims,
 * so two units do not take the same side.
 */
#include "brenvik/game/police/pursuit/perception.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float near_sight = 10.0f;
constexpr float eye_height = 1.0f;
constexpr float ray_start_height = 1.4f;
constexpr float ray_end_height = 1.2f;
constexpr float near_perception = 20.0f;
constexpr float cone = 0.707f;
constexpr float cone_range = 25.0f;
constexpr float alert_range = 40.0f;
constexpr float degenerate_distance = 0.001f;
constexpr float free_side_room = 3.5f;

float horizontal_distance(const Vec3& a, const Vec3& b) {
  const float dx = b.x - a.x, dz = b.z - a.z;
  return std::sqrt(dx * dx + dz * dz);
}

// The reciprocal of a length is usable when it is a positive normal number.
bool usable_reciprocal(float r) { return std::isnormal(r) && r > 0; }

bool sight_test(const Vec3& from, const Vec3& to, const FrameCollision& collision) {
  const Vec3 a{from.x, from.y + eye_height, from.z};
  const Vec3 b{to.x, to.y + eye_height, to.z};
  return collision.frame_pair_query(a, b);
}

// Succeeds if the side is free or already this car's and has more than 3.5 m of room; a failed try
// leaves the claim untouched.
bool try_side(CarId car, float room, std::optional<CarId>& claim) {
  if ((claim && *claim != car) || !(room > free_side_room)) return false;
  claim = car;
  return true;
}

}  // namespace

bool unit_line_of_sight(const Vec3& from, const Vec3& to, std::optional<std::uint32_t> target_section,
                        const FrameCollision& collision) {
  // Within 10 m on the ground plane the target counts as seen, whatever lies between.
  if (horizontal_distance(from, to) < near_sight) return true;
  if (target_section) {
    Vec3 a{from.x, from.y + eye_height, from.z};
    const Vec3 b{to.x, to.y + eye_height, to.z};
    // An empty answer from the query differs from the wanted section and so counts as not seen.
    return collision.frame_tile_query(a, b) == target_section;
  }
  // A ray from just above `from` to just above `to` that meets nothing.
  const Vec3 o{from.x, from.y + ray_start_height, from.z};
  const Vec3 p{to.x, to.y + ray_end_height, to.z};
  const Vec3 d = p - o;
  const float len = length(d);
  const float r = 1.0f / len;
  const Vec3 dir = usable_reciprocal(r) ? d * r : Vec3{};
  return !collision.frame_raycast(o, dir, len).hit();
}

bool unit_perceives(const PoliceUnit& unit, const Suspect& target, bool alerted, bool near_check,
                    const FrameCollision& collision) {
  // The range test comes first, so the collision query is skipped for units that are too far off.
  return unit_within_perception(unit, target, alerted, near_check) &&
         sight_test(unit.position, target.position, collision);
}

bool unit_within_perception(const PoliceUnit& unit, const Suspect& target, bool alerted, bool near_check) {
  const float d = horizontal_distance(unit.position, target.position);
  if (near_check && d < near_perception) return true;

  // Written as a negation so that a distance that is not a number is also degenerate; the target
  // then counts as straight ahead.
  const bool degenerate = !(d > degenerate_distance);
  float c = 1.0f;
  if (!degenerate) {
    const float tx = (target.position.x - unit.position.x) / d;
    const float tz = (target.position.z - unit.position.z) / d;
    float fx = 0, fz = 1;
    const float r = 1.0f / std::sqrt(unit.forward.x * unit.forward.x + unit.forward.z * unit.forward.z);
    if (usable_reciprocal(r)) {
      fx = unit.forward.x * r;
      fz = unit.forward.z * r;
    }
    c = tx * fx + tz * fz;
  }
  // For a target in front the range factor grows with the time in view: 1 up to 4 s, 1.5 at 6 s, 2
  // from 8 s on. Behind the unit it is 0.75, so an alerted unit notices up to 30 m behind and 40
  // to 80 m in front.
  const float k = (c > 0 || degenerate) ? core::fmin(2.0f, core::fmax(1.0f, 0.25f * unit.in_view_time)) : 0.75f;

  if (alerted) return d < alert_range * k;
  return near_check && c > cone && d < cone_range * k;
}

// With forward (0, 0, 1) a target towards +x gives -1 and one towards -x gives 1; straight ahead
// counts as 1.
float target_side(const PoliceUnit& unit, const Suspect& target) {
  const Vec3 d = target.position - unit.position;
  const float s = unit.forward.x * d.z - unit.forward.z * d.x;
  return s >= 0 ? 1.0f : -1.0f;
}

std::optional<float> claim_side(CarId car, bool prefer_positive, float room_negative, float room_positive,
                                SideClaims& claims) {
  if (prefer_positive) {
    if (try_side(car, room_positive, claims.positive)) return 1.0f;
    if (try_side(car, room_negative, claims.negative)) return -1.0f;
    return std::nullopt;
  }
  // Without the preference just the roomier side is tried, with a tie going to the positive one.
  // Rooms of 6 negative and 4 positive give nothing if another car holds the negative side.
  if (room_positive >= room_negative) {
    if (try_side(car, room_positive, claims.positive)) return 1.0f;
  } else if (try_side(car, room_negative, claims.negative)) {
    return -1.0f;
  }
  return std::nullopt;
}

}  // namespace brenvik::game
