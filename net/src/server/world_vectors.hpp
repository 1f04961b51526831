#pragma once
// The world's positions and directions (game::Vec3) as the glm vectors net's records and
// messages carry, and back: the same three floats.

#include <glm/vec3.hpp>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::net::server {

inline glm::vec3 to_glm(const game::Vec3& v) { return {v.x, v.y, v.z}; }
inline game::Vec3 to_vec3(const glm::vec3& v) { return {v.x, v.y, v.z}; }

}  // namespace brenvik::net::server
