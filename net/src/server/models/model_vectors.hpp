#pragma once
// The few vector sums the model geometry and motion share.

#include <cmath>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::net::server {

inline game::Vec3 vec_add(const game::Vec3& a, const game::Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline game::Vec3 vec_scaled(const game::Vec3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
// The facing direction at the yaw: +z at 0.
inline game::Vec3 yaw_facing(float yaw) { return {std::sin(yaw), 0, std::cos(yaw)}; }

}  // namespace brenvik::net::server
