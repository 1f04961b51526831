#pragma once
// Bicycles imported from glTF for the simulation's riders: the node hierarchy as joints, the nine
// named parts a rider needs, the wheel radius, wheelbase and half length, the posing of steering,
// cranks and wheels, and the points for a rider's hands, feet and seat. Lengths are metres; axes
// are the file's (wheels, cranks and pedals turn about their x axis, the fork about its y axis).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "brenvik/assets/model_gltf/imported_model.hpp"

namespace brenvik::assets {

struct BicycleModel {
  std::vector<ModelJoint> joints;
  std::vector<std::size_t> order;
  std::size_t fork = 0, wheel_front = 0, wheel_rear = 0, cranks = 0, pedal_left = 0, pedal_right = 0, saddle = 0,
              grip_left = 0, grip_right = 0;
  float wheel_radius = 0;
  float wheelbase = 0;
  float half_length = 0;
};

// Radians.
struct BicyclePose {
  float steer = 0;
  float crank = 0;
  float front_wheel = 0;
  float rear_wheel = 0;
};

struct RiderAnchors {
  glm::vec3 grip_left{0}, grip_right{0}, pedal_left{0}, pedal_right{0}, saddle{0};
};

// A .glb, or a .gltf with its buffers embedded (no file is read).
Result<BicycleModel> import_gltf_bicycle(std::span<const std::uint8_t> bytes);

std::vector<glm::mat4> bicycle_model_matrices(const BicycleModel& model, const BicyclePose& pose);
RiderAnchors bicycle_rider_anchors(const BicycleModel& model, const BicyclePose& pose);

}  // namespace brenvik::assets
