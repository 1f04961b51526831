#pragma once
// Cars meet each other, placed bodies and walls as flat boxes in the horizontal plane with a
// vertical extent. These are the box record and the box-against-box and box-against-segment
// tests.

#include <optional>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

struct CarBox {
  float centre_x = 0, centre_z = 0;
  float axis_x = 0, axis_z = 1;  // unit forward axis; the side axis is (-axis_z, axis_x)
  float half_length = 0, half_width = 0;
  float bottom = 0, top = 0;  // vertical extent
  float level = 0;            // height given to contact points
  bool operator==(const CarBox&) const = default;
};

// Normal horizontal (y = 0), depth of penetration.
struct BoxContact {
  Vec3 point;
  Vec3 normal;
  float depth = 0;
  bool operator==(const BoxContact&) const = default;
};

// A contact in the horizontal plane: point (x, z), unit normal (x, z), depth.
struct PlaneContact {
  float point_x = 0, point_z = 0;
  float normal_x = 0, normal_z = 0;
  float depth = 0;
  bool operator==(const PlaneContact&) const = default;
};

// The contact of two boxes by separating axes; the normal points from b toward a.
std::optional<BoxContact> car_box_contact(const CarBox& a, const CarBox& b);

// The contact of a box with a wall's horizontal trace from (start_x, start_z) to (end_x, end_z);
// the normal points to where the box must move to leave the wall.
std::optional<PlaneContact> segment_box_contact(const CarBox& box, float start_x, float start_z, float end_x,
                                                float end_z);

}  // namespace brenvik::game
