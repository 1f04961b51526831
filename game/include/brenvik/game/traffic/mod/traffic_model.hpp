#pragma once
// The traffic's record of one car model: its vehicle constants, its bounds in model space and
// the values the traffic population and driving read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "brenvik/game/vehicle/car/setup.hpp"

namespace brenvik::game {

// Where officers get in and out: seat and door points of the driver's and passenger's seats in
// the car's frame (metres: x across, y up, z along), any of them possibly absent, the model's
// box, and the side byte (0 or 1; 2: the model has no door data).
struct DoorData {
  std::array<std::optional<Vec3>, 2> seats;
  std::array<std::optional<Vec3>, 2> doors;
  Vec3 bounds_min;
  Vec3 bounds_max;
  std::uint8_t side = 0;
  bool operator==(const DoorData&) const = default;
};

struct TrafficModel {
  std::string name;  // lower case: the key of the model registry
  VehicleParams params;
  float min_x = 0, min_y = 0, min_z = 0, max_x = 0, max_y = 0, max_z = 0;  // model bounds, metres
  std::string group;  // the car table row's group, lower case
  std::uint32_t quota = 0;        // how many cars of the model traffic aims for
  std::uint32_t paint_count = 0;  // colours of the model
  std::uint32_t first_paint = 0;  // the lowest paint traffic may choose
  std::uint32_t paint_codes = 0;  // packed 3-bit paint choices
  std::uint32_t paint_stride = 0;
  float cruise_speed = 0;  // m/s where a lane has no limit
  float max_accel = 0;     // m/s^2 of the driving model
  float top_speed = 0;     // m/s; infinite when the table gives none
  DoorData door;           // the model's box and no points: the door frame's defaults
  bool operator==(const TrafficModel&) const = default;
};

}  // namespace brenvik::game
