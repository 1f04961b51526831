#pragma once
// Whether a car body has something to stand on.

#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game::traffic {

// Ground within reach of a probe 2 m above the point, or any collision contact within 2 m.
bool ground_check(const FrameCollision& world, const Vec3& point);

}  // namespace brenvik::game::traffic
