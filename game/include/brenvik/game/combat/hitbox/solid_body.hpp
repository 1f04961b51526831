#pragma once
// Solid bodies that stop shots: a triangle mesh in its own frame with a transform into the
// world. A triangle's tag says whether shots pass through it (byte 0 is 0) and which part of
// the body it belongs to (byte 1); each body keeps one flag byte per part.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/mat4x4.hpp>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

using ShapeTag = std::array<std::uint8_t, 16>;

struct ShapeTriangle {
  ShapeTag tag{};
  Vec3 corner;
  Vec3 edge1;  // second corner minus the first
  Vec3 edge2;  // third corner minus the first
};

struct BodyShape {
  std::vector<ShapeTriangle> triangles;
  Vec3 bounds_min, bounds_max;  // in the body's frame
};

inline constexpr std::size_t body_part_flag_count = 16;

struct SolidBody {
  glm::mat4 transform{1.0f};  // the body's frame in the world
  std::shared_ptr<const BodyShape> shape;
  std::uint32_t kind = 0;  // the combat event kind reporting a hit on it, 0 or 1
  std::uint32_t id = 0;
  std::array<std::uint8_t, body_part_flag_count> part_flags{};
};

struct BodyHit {
  ShapeTag tag{};
  float distance = 0;  // along the world ray
  Vec3 point;          // world
  Vec3 normal;         // world, unit, facing against the ray
};

// A body shape of the triangles with its bounds.
BodyShape make_body_shape(std::vector<ShapeTriangle> triangles);

// Moller-Trumbore: the distance t >= 0 along d, or none.
std::optional<float> ray_triangle(const Vec3& origin, const Vec3& direction, const ShapeTriangle& triangle);
// The pass-through triangles of part `filter` against a unit ray in the shape's frame.
std::optional<BodyHit> shape_ray_cast(const BodyShape& shape, const Vec3& origin, const Vec3& direction, float longest,
                                      std::uint8_t filter);
// Part 0's pass-through triangles against a world ray; none from within 0.3 m of the bounds.
std::optional<BodyHit> body_ray_cast(const SolidBody& body, const Vec3& origin, const Vec3& direction, float longest);
// body_ray_cast when bit 0 of the body's part-0 flag is set, else none.
std::optional<BodyHit> body_part0_cast(const SolidBody& body, const Vec3& origin, const Vec3& direction, float longest);
// The piece of the ray between distances a and b against every solid triangle and the
// pass-through triangles of parts whose flag is 0 (a part number of 16 or more reads flag 0).
std::optional<BodyHit> body_segment_cast(const SolidBody& body, const Vec3& origin, const Vec3& direction, float a,
                                         float b);

}  // namespace brenvik::game
