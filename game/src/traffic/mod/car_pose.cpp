/*
 * Reads a car's place, velocity and facing whether it moves as a simulated body or by a kinematic
 * pose. The body is asked first, and the kinematic pose serves when there is none. With neither,
 * the place and pose are default values, not an error.
 */
#include "brenvik/game/traffic/mod/car_pose.hpp"

#include <type_traits>

#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"
#include "brenvik/game/vehicle/sim/pose.hpp"

namespace brenvik::game::traffic {
namespace {

const VehicleState* body_of(const TrafficCar& car) {
  const auto* body = std::get_if<Body>(&car.motion);
  return body != nullptr ? body->state.get() : nullptr;
}

// The body's position lies at an offset from the car's origin, so that offset is turned into the
// world and taken off.
Vec3 body_origin_of(const VehicleState& body) {
  const Vec3 offset{body.params.centre_x, body.params.cog_height, body.params.cog_z};
  return body.position - rotate(body.orientation, offset);
}

}  // namespace

Vec3 car_origin(const TrafficCar& car) {
  if (const VehicleState* body = body_of(car)) return body_origin_of(*body);
  if (const KinematicPose* pose = kinematic_pose_of(car)) return pose->position;
  return {};
}

std::optional<CarPose> car_pose_by_id(const TrafficState& state, CarId id) {
  const auto index = find_car(state, id);
  if (!index) return std::nullopt;
  return car_pose(state.cars[*index]);
}

CarPose car_pose(const TrafficCar& car) {
  if (const VehicleState* body = body_of(car))
    return CarPose{body_origin_of(*body), body->velocity, rotate(body->orientation, Vec3{0, 0, 1})};
  const KinematicPose* pose = kinematic_pose_of(car);
  if (pose == nullptr) return CarPose{};
  const Vec3 forward = rotate(pose->rotation, Vec3{0, 0, 1});
  // The scalar speed v has no direction of its own, so the velocity is laid along the forward
  // axis.
  return CarPose{pose->position, forward * car.v, forward};
}

// The returned pointer refers into models, so it holds only while that vector is not reallocated.
TrafficCarSnapshot car_snapshot(const std::vector<TrafficModel>& models, const TrafficCar& car, float fraction) {
  if (car.model >= models.size()) index_out_of_bounds("traffic model", car.model, models.size());
  PoseRecord record = BodyPose{body_of(car)};
  if (const KinematicPose* pose = kinematic_pose_of(car))
    record = LanePose{pose->prev_rotation, pose->rotation, pose->prev_tilt, pose->tilt, pose->position,
                      pose->prev_position};
  return {interpolate_pose(record, fraction), &models[car.model]};
}

}  // namespace brenvik::game::traffic
