/*
 * Small ped rules: turn toward a point, resume fleeing or walking after a snap to the footway, and
 * check that a car's values are finite.
 */
#include "brenvik/game/peds/mod/activity_rules.hpp"

#include "brenvik/game/peds/mod/placement.hpp"

namespace brenvik::game {

using namespace peds_math;

void turn_toward_point(Ped& ped, const Vec3& point, float dt) {
  const float dx = point.x - ped.pos.x, dz = point.z - ped.pos.z;
  if (!std::isfinite(dx) || !std::isfinite(dz) || (dx == 0 && dz == 0)) return;
  // Heading is measured from +z toward +x: dx = 1, dz = 0 gives pi/2.
  turn_toward_heading(ped, std::atan2(dx, dz), dt);
}

void back_on_feet(Ped& ped, const FootwayGraph& graph, float reach) {
  snap_to_footway(ped, graph, reach);
  if (ped.fear > 0) enter_activity(ped, activity::Flee{ped.threat});
  else enter_activity(ped, activity::Walk{});
}

bool car_finite(const NearCar& car) {
  return finite(car.position) && finite(car.velocity) && finite(car.forward) && std::isfinite(car.half_length) &&
         std::isfinite(car.half_width);
}

}  // namespace brenvik::game
