#pragma once
// Collision faces of "hcoll02" and "vcoll02" chunks: vertices, face records with a u16 and a
// flags word each, and whether the faces take the vertex list in order (polygon layout).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

struct CollisionFace {
  std::uint32_t first = 0;  // polygon layout: the face's first vertex
  std::uint8_t count = 0;   // polygon layout: 3 or 4
  std::array<float, 3> vector{};
  std::uint16_t attr = 0;
  std::uint32_t flags = 0;  // polygon layout: the low byte (the face's shape) cleared
};

struct CollisionFaces {
  std::vector<std::array<float, 3>> vertices;
  std::vector<CollisionFace> faces;
  bool polygon = true;
};

// The header value holds two u16 offsets into the data: the face records start at the low one,
// the per-face u16s at the high one.
core::Result<CollisionFaces> parse_collision_faces(std::span<const std::uint8_t> data, std::uint32_t value);

}  // namespace brenvik::assets
