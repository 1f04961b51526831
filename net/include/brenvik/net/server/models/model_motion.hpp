#pragma once
// Placed models following a path: set, halted, reset when placed, and stepped once a tick at
// constant speed or with a driving style (acceleration, stopping at the end, giving way to the
// bodies ahead), kept on the ground and cut short before a wall as asked.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/net/server/models/model_state.hpp"

namespace brenvik::net::server {

// One body the models give way to: kind 0 a person or vehicle, 1 a solid model (`entity` its
// model id); `size` is added to the model's radius (-0.25 for a person on foot).
struct BodyMark {
  std::uint32_t kind = 0;
  std::uint32_t entity = 0;
  Vec3 centre;
  float size = 0;
};

// The world a model moves in, in world metres.
class MotionQueries {
 public:
  virtual ~MotionQueries() = default;
  // The ground height below the point, if any.
  virtual std::optional<float> ground_height(const Vec3& point) const = 0;
  // The distance to the first hit along the unit direction within the length, if any.
  virtual std::optional<float> segment_cast(const Vec3& origin, const Vec3& direction, float length) const = 0;
};

// Give-way looks at most this far ahead, whatever the acceleration.
inline constexpr std::uint32_t max_give_way_metres = 1024;

// Step results besides the finish flag of an ended path (0, or 1 when cut short).
inline constexpr std::uint8_t still_moving = 2;

void set_model_path(ModelState& state, const Vec3& start, std::span<const Vec3> points, float speed, PathEnd end,
                    bool collide, std::optional<DriveStyle> style);
void clear_model_path(ModelState& state);
void reset_model_motion(ModelState& state);

// Advances the model by dt; `queries` may be null (no ground, no walls). 2 while on its way or
// without a path, else the blocked flag of the path just finished.
std::uint8_t step_model_motion(ModelState& state, EntityPose& pose, float dt, const MotionQueries* queries,
                               std::span<const BodyMark> bodies, std::uint32_t own_id);

// The points the model still has to follow: empty without a path of at least one segment, else
// the start of every remaining segment and the end of the last.
std::vector<Vec3> model_path_points(const ModelState& state, const EntityPose& pose);

}  // namespace brenvik::net::server
