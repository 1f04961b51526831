#pragma once
// Car bodies meeting car bodies: the oriented box of a body, the impulse exchange of two bodies
// at a contact, and the rebuild of a body at rest at a pose.

#include <optional>

#include "brenvik/game/vehicle/car/box_contact.hpp"
#include "brenvik/game/vehicle/car/state.hpp"

namespace brenvik::game {

// A box at `centre` with its axis along `forward` laid flat (+z when `forward` is vertical) and
// the given half extents; its vertical extent and level are left for the caller.
CarBox level_box(Vec3 centre, Vec3 forward, float half_length, float half_width);

// The body's box from its model bounds: centre and heading from the pose, the full half
// extents, bottom at least 0.3 m above the origin, `level` the centre of mass height.
CarBox body_car_box(const VehicleState& body);

struct BodyImpulse {
  Vec3 point;
  Vec3 normal;  // from b towards a
  float closing_speed = 0;
  float impulse = 0;  // the normal impulse's size
  bool operator==(const BodyImpulse&) const = default;
};

// Separates the two bodies along the contact normal (by their inverse masses) and, when they
// close, exchanges an impulse with restitution 0.15 and friction up to 0.35 of it; only the yaw
// takes part in the turning. A factor scales a body's mass and inertia (5 for a fleeing car).
// None when the bodies do not close.
std::optional<BodyImpulse> resolve_body_contact(VehicleState& a, VehicleState& b, const BoxContact& contact,
                                                float factor_a, float factor_b);

// Both bodies' boxes, their contact and its resolution with factors 1.
std::optional<BodyImpulse> body_pair_contact(VehicleState& a, VehicleState& b);

// Rebuilds the body at rest with the car origin at `position`, turned by `yaw` about +y: its
// parameters, the per-wheel friction, grip, radius and rolling factors, the limits and assists
// stay; everything else is as in a new state (lists empty, no impact, no contact flags).
void reset_body_at(VehicleState& body, Vec3 position, float yaw);

}  // namespace brenvik::game
