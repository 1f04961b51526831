#pragma once
// Keeping a walking pedestrian out of walls: the wall triangles cached around it, swept by a hip
// and a chest sphere from the previous to the new position, pushing the feet back out
// horizontally. Pedestrians walk by their own rules, not by the physics engine.

#include <cstdint>
#include <vector>

#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

struct WallCache {
  std::vector<WallContact> triangles;  // the walls around `centre`, barriers of bit 19 left out
  bool valid = false;                  // filled at least once
  Vec3 centre;                         // where the cache was filled
  bool touched = false;                // the last call pushed at least once
  Vec3 contact_normal;                 // horizontal unit direction of the last call's pushes
  float timer = 0;                     // s since the cache was filled
  std::uint32_t streak = 0;            // consecutive calls that pushed
  float free_time = 0;                 // s since the last call that pushed
};

// Barrier triangles with this attribute bit are low enough to step over and are no wall.
inline constexpr std::uint32_t wall_skip_bit = 0x80000;

// The corrected feet position; `current` is updated as the pushes happen. A dt that is not a
// finite non-negative number counts as 0.
Vec3 push_out_of_walls(WallCache& cache, const FrameCollision& collision, const Vec3& previous, Vec3& current,
                       float dt);

}  // namespace brenvik::game
