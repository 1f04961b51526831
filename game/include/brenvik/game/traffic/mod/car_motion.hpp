#pragma once
// How a traffic car moves: placed on its lane, running its front axle along the lane and
// dragging the rear, or a physics body; and the recorded track a turning-round car plays.

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "brenvik/game/vehicle/car/state.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {

struct KinematicPose {
  Quat rotation;  // +z forward, +y up
  Quat prev_rotation;
  Quat tilt;  // from the pitch and roll springs
  Quat prev_tilt;
  std::array<Vec3, 4> wheel_offsets{};  // body frame
  Vec3 position;  // the model-space origin in the world
  Vec3 prev_position;
  float wheel_spin = 0;  // [0, 2 pi)
  float steer = 0;       // [-0.6, 0.6]
  float pitch = 0, pitch_rate = 0;
  float roll = 0, roll_rate = 0;
  bool operator==(const KinematicPose&) const = default;
};

struct LanePoint {
  KinematicPose pose;
  bool operator==(const LanePoint&) const = default;
};
struct AxleTrack {
  KinematicPose pose;
  Vec3 front_axle;
  Vec3 rear_axle;
  bool operator==(const AxleTrack&) const = default;
};
struct Body {
  std::unique_ptr<VehicleState> state;
};
// Tags 0, 1, 2 in that order.
using CarMotion = std::variant<LanePoint, AxleTrack, Body>;

struct TrackPoint {
  float x = 0, y = 0, z = 0;  // the car origin
  float heading = 0;          // atan2(dx, dz)
  std::uint8_t reverse = 0;
  bool operator==(const TrackPoint&) const = default;
};
struct ManoeuvreTrack {
  std::vector<TrackPoint> points;  // one per 0.25 m, four a second at rate 1
  float time = 0;
  float pause = 0;
  float rate = 0;  // track seconds per second, at most 2
  std::uint8_t turns_plus = 0;
  bool operator==(const ManoeuvreTrack&) const = default;
};

}  // namespace brenvik::game::traffic
