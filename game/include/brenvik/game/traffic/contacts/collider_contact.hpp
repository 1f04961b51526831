#pragma once
// The contact of one physics car with one object of the world near it: a lamp post, a box, a
// wall piece or a surface zone, each answered by the rule of its kind.

#include <array>
#include <cstdint>

#include "brenvik/game/vehicle/car/footprint.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// A world object as the contact reads it. The object occupies T + aX + bY + cZ for a, b, c in
// [-0.5, 0.5], the placement's columns being X, Y, Z and T.
struct Collider {
  std::uint8_t flags = 0;  // bit 0: solid
  std::array<float, 16> placement{};
  std::uint32_t id = 0, id2 = 0;
  std::uint8_t strength = 0;
  std::uint8_t has_strength = 0;  // 0: counts as strength 200
  std::uint8_t kind = 0;          // 1, 6 boxes; 4 boxes that stop light cars; 5 zones; else posts
  Vec3 position;
  float radius = 0;
  bool operator==(const Collider&) const = default;
};

// The world's object body as a collider: its identity is (section number, placed position),
// its strength the signed byte, whether it has one the flag byte, its kind the kind byte. Box
// kinds are solid only with a box; posts always.
Collider collider_of(const NearObjectBody& body);

enum class ColliderContactKind : std::uint32_t { yielding = 0, solid = 1, none = 2 };

struct ColliderContact {
  ColliderContactKind kind = ColliderContactKind::none;  // the other fields only without none
  Vec3 point;
  Vec3 normal;  // horizontal, from the object toward the car
  float depth = 0;
  Vec3 push;    // how far the object is pushed (y = 0)
  std::uint8_t hit = 0;   // 1: the contact touches the car's box
  std::uint8_t zone = 0;  // 1: a surface zone
  std::uint8_t wheel_mask = 0;  // zones: bit i when wheel point i is inside
  bool operator==(const ColliderContact&) const = default;
};

ColliderContact car_collider_contact(const CarFootprint& car, const Collider& object);

}  // namespace brenvik::game
