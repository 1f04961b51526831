#pragma once
// A car's box against the wall triangles around it.

#include <span>
#include <vector>

#include "brenvik/game/vehicle/car/box_contact.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// Appends one contact per steep triangle whose height range meets the box's and whose trace
// touches it: point at the box's level, horizontal normal out of the wall.
void box_wall_contacts(const CarBox& box, std::span<const WallContact> triangles, std::vector<BoxContact>& out);

}  // namespace brenvik::game
