#pragma once
// A car's transform at a fraction of the tick, from its two stored poses.

#include <variant>

#include "brenvik/game/vehicle/car/state.hpp"
#include "brenvik/game/world/mat4d.hpp"

namespace brenvik::game {

// A car that moves on its lane: its heading and its body tilt, each from the previous to the
// current step, and its position then and now.
struct LanePose {
  Quat heading_from, heading_to;
  Quat tilt_from, tilt_to;
  Vec3 position;       // current
  Vec3 prev_position;  // previous
  bool operator==(const LanePose&) const = default;
};

// A car that is a physics body.
struct BodyPose {
  const VehicleState* body = nullptr;
};

using PoseRecord = std::variant<LanePose, BodyPose>;

// t = 0 gives the previous pose, 1 the current one. Four columns: x, y, z axes and translation.
Mat4f interpolate_pose(const PoseRecord& pose, float t);

}  // namespace brenvik::game
