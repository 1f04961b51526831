#pragma once
// The flat disc of a car's steering wheel, fitted to the vertices of its steering parts.

#include <array>
#include <optional>
#include <span>

#include "brenvik/assets/bnt/model.hpp"

namespace brenvik::assets {

struct SteeringDisc {
  std::array<float, 3> centre{};  // centre of the steering vertices' bounding box
  std::array<float, 3> normal{};  // (0, sin a, -cos a): tilted about the model's x axis only
  float radius = 0;               // above 1.0

  bool operator==(const SteeringDisc&) const = default;
};

// None when the model has no steering part (kind 13 or 34) narrower than 70 units in x among the
// instances of its first instance set, or when the fitted radius is not above 1.
std::optional<SteeringDisc> steering_disc(const BntModel& model);

// Of the tilt angles a and b (degrees), the one whose projections of the points on the plane
// normal spread less; a unless b is strictly better.
float better_plane_angle(std::span<const std::array<float, 3>> points, const std::array<float, 3>& centre,
                         float a, int b);

}  // namespace brenvik::assets
