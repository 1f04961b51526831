#pragma once
// Articulated bodies: placed models made of a chain of box-shaped parts (a train of carriages a
// server model moves along a path) in the traffic. Attached, the parts are kinematic obstacles
// moving along their headings at the body's speed, and a car that hits them takes the impulse
// while the body's speed takes the opposite along its track. An impact reaching the body's
// detach energy lets the parts slide freely on the ground, held by links that break under an
// impact or a link force reaching the break energy. Metres, seconds, kilograms; y up; a part's
// heading is (sin yaw, 0, cos yaw).

#include <cstdint>
#include <map>
#include <variant>
#include <vector>

#include "brenvik/game/vehicle/car/box_contact.hpp"
#include "brenvik/game/vehicle/car/state.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

struct ArticulatedPart {
  Vec3 centre;
  float yaw = 0;
  float half_length = 0;  // half the horizontal distance between the end points
  float half_width = 0;
  float height = 0;  // of the box above its lower end
  float front_height = 0;
  float back_height = 0;
  float mass = 1;
  Vec3 velocity;
  float yaw_rate = 0;
};

struct ArticulatedBody {
  std::vector<ArticulatedPart> parts;  // front first
  std::vector<std::uint8_t> links;  // link i joins parts i and i + 1: 1 connected, 0 broken
  float mass = 0;
  float detach_energy = 0;
  float break_energy = 0;
  float speed = 0;  // along the headings while attached; 0 once detached
  float speed_change = 0;  // the sum of what car impacts gave the attached speed
  std::uint8_t detached = 0;
  std::uint8_t marked = 0;
};

struct ArticulatedPartInput {
  Vec3 front, back;
  float half_width = 0;
  float height = 0;
};

namespace articulated_event {
struct Detached {
  bool operator==(const Detached&) const = default;
};
struct LinkBroke {
  std::uint64_t link = 0;
  bool operator==(const LinkBroke&) const = default;
};
struct CarHit {
  Vec3 point;
  Vec3 normal;
  float energy = 0;
  std::uint64_t part = 0;
  bool operator==(const CarHit&) const = default;
};
}  // namespace articulated_event

// Kind 0 detached, 1 a link broke, 2 a car hit a part: the index of the alternative.
struct ArticulatedEvent {
  std::uint32_t key = 0;
  std::variant<articulated_event::Detached, articulated_event::LinkBroke, articulated_event::CarHit> what;
  std::uint32_t kind() const { return static_cast<std::uint32_t>(what.index()); }
  bool operator==(const ArticulatedEvent&) const = default;
};

struct ArticulatedContact {
  std::uint32_t key = 0;
  Vec3 point;
  Vec3 normal;
  float closing_speed = 0;  // positive
  float normal_impulse = 0;
};

struct ArticulatedSet {
  // The events of the current traffic step: emptied at the start of every articulated_step,
  // then appended by it and by the car contacts that follow.
  std::vector<ArticulatedEvent> events;
  std::vector<WallContact> wall_scratch;
  std::vector<BoxContact> contact_scratch;
  std::map<std::uint32_t, ArticulatedBody> bodies;
};

struct ArticulatedEnergies {
  float mass = 0;
  float detach_energy = 0;
  float break_energy = 0;
};

// Adds or updates the body of a key from the model's current parts, and marks it.
void articulated_add(ArticulatedSet& set, std::uint32_t key, const ArticulatedEnergies& energies,
                     const std::vector<ArticulatedPartInput>& parts, float speed);
// Drops the bodies not added since the last sweep and clears the marks of the others.
void articulated_clear_marks(ArticulatedSet& set);
// Empties the events, then moves the detached bodies: friction, links, ground, walls, parts.
void articulated_step(ArticulatedSet& set, const FrameCollision& collision, float dt);
// The car against every part near it: both are pushed apart and take the impulse.
void articulated_contacts(ArticulatedSet& set, VehicleState& car, std::vector<ArticulatedContact>& out);
void shift_articulated(ArticulatedSet& set, const Vec3& offset);

// The part's yaw inertia, at least 1.
float part_inertia(const ArticulatedPart& part);
// The part as a box for the contact tests.
CarBox part_box(const ArticulatedPart& part);

}  // namespace brenvik::game
