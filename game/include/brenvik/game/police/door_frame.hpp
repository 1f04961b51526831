#pragma once
// A police car's seat and door places in its own axes, from its pose and its model's door data,
// with the missing points mirrored from the other seat or placed by the model's box.

#include <array>
#include <cstdint>
#include <optional>

#include "brenvik/game/traffic/decide/car_id.hpp"
#include "brenvik/game/world/mat4d.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

struct DoorData;
namespace traffic {
struct TrafficState;
}

struct DoorFrame {
  std::array<float, 4> axis1{};  // across the car
  std::array<float, 4> axis2{};  // up
  std::array<float, 4> axis3{};  // along
  std::array<float, 4> origin{};
  std::array<Vec3, 2> seat_points;  // car frame
  std::array<Vec3, 2> door_points;
  Vec3 bounds_min;
  Vec3 bounds_max;
  std::uint8_t side = 0;  // 2: the model has no door data
  bool operator==(const DoorFrame&) const = default;
};

// `pose` as the car's interpolated pose gives it: columns across, up, along and origin.
DoorFrame car_door_frame(const Mat4f& pose, const DoorData& door);

inline constexpr std::uint8_t door_side_none = 2;

// Where an officer stands at the door of seat 0 or 1, on the frame's ground: the door point moved
// 0.61 m across (outwards when the seat's side differs from the frame's, else inwards) and 0.2 m
// back along the car.
Vec3 door_standing_point(const DoorFrame& frame, std::uint8_t seat);

// The door frame of a car of the traffic at its latest pose, or none when no car has the id; a
// frame whose side is 2 (no door data) is answered as it is.
std::optional<DoorFrame> traffic_car_door_frame(const traffic::TrafficState& traffic, CarId car);

// origin + axis1 p.x + axis2 p.y + axis3 p.z.
Vec3 door_frame_point(const DoorFrame& frame, const Vec3& p);

}  // namespace brenvik::game
