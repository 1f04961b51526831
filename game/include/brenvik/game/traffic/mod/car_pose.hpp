#pragma once
// Where a car stands and how it moves, as the services outside the traffic read it: its origin
// in the frame, its pose by id, and its transform within the current driving step.

#include <optional>

#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/world/mat4d.hpp"

namespace brenvik::game::traffic {

// The model origin: a physics car's centre of mass less its rotated centre-of-mass offset, else
// the kinematic position.
Vec3 car_origin(const TrafficCar& car);

struct CarPose {
  Vec3 position;  // car_origin
  Vec3 velocity;  // the body's, or the forward axis times v
  Vec3 forward;   // (0, 0, 1) turned by the car's rotation
  bool operator==(const CarPose&) const = default;
};
CarPose car_pose(const TrafficCar& car);
std::optional<CarPose> car_pose_by_id(const TrafficState& state, CarId id);

struct TrafficCarSnapshot {
  Mat4f transform{};  // column order
  const TrafficModel* model = nullptr;  // valid while the state is not changed
};
// The transform at `fraction` of the current driving step (0: the previous step, 1: this one).
// Stops the process on a model index out of range.
TrafficCarSnapshot car_snapshot(const std::vector<TrafficModel>& models, const TrafficCar& car, float fraction);

}  // namespace brenvik::game::traffic
