#pragma once
// A row of circles covering a world object's footprint, for the scans that look for obstacles
// along a route.

#include <vector>

#include "brenvik/game/traffic/contacts/collider_contact.hpp"

namespace brenvik::game {

struct ColliderCircle {
  float x = 0, y = 0, z = 0, radius = 0;
  bool operator==(const ColliderCircle&) const = default;
};

// A row never holds more circles than this, so one object from a world file costs a bounded
// amount of work however long it claims to be.
inline constexpr unsigned max_collider_circles = 256;

// Appends the object's circles. A solid box or zone gives a row along the longer edge of its
// bottom face (edges measured in x and z), each circle reaching the corners of its share; a box
// or zone that is not solid gives none; any other object one circle 0.15 m wider than its post.
void collider_circles(const Collider& object, std::vector<ColliderCircle>& out);

}  // namespace brenvik::game
