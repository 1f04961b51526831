#pragma once
// What a car body shows the object bodies near it in one vehicle step: its wheel contact
// points, its horizontal box, its heights, its weight class and its motion.

#include <array>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

struct CarFootprint {
  std::array<Vec3, 4> wheel_points{};  // each wheel's lowest point at its suspension length
  float centre_x = 0, centre_z = 0;    // the horizontal box
  float axis_x = 0, axis_z = 1;
  float half_length = 0, half_width = 0;
  float bottom = 0, top = 0;
  float centre_height = 0;  // the centre of mass; solid contacts are given this height
  float origin_height = 0;  // the model origin: the underside the objects are measured from
  float roof = 0;           // the model's height above its origin
  float mass_class = 0;     // mass / 1.8 clamped to 600..1600
  Vec3 velocity;
  float clearance = 0;  // mean gap below the wheels
  bool operator==(const CarFootprint&) const = default;
};

}  // namespace brenvik::game
