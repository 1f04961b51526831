#pragma once
// The values the simulation hands to a bubble's traffic: the traffic settings of the world
// options, the bicycle rider settings and the city's table of car model names per cell.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::game::traffic {

struct TrafficSettings {
  float density = 1.0f;
  std::uint32_t count = 25;
  std::uint8_t level = 2;       // 0..4
  std::uint8_t on = 1;          // traffic runs
  std::uint8_t level_mode = 1;  // the level decides the population
  std::uint8_t axle_motion = 1;
  bool operator==(const TrafficSettings&) const = default;
};

struct RiderSettings {
  std::string model;  // the bicycle model's name
  std::uint64_t count = 0;  // riders per focus point
  float speed_low = 0, speed_high = 0;  // km/h
  float wheel_radius = 0;
  float wheelbase = 0;
  float half_length = 0;  // of the rider
  float gear_ratio = 0;   // wheel turns per crank turn
  bool operator==(const RiderSettings&) const = default;
};

// 72 columns x 44 rows of 125 m cells from (-4500, -2250), index row x 72 + column, each an
// optional model name. Built by the simulation; a shorter table leaves the later cells empty.
struct CarNameGrid {
  static constexpr std::int32_t columns = 72;
  static constexpr std::int32_t rows = 44;
  static constexpr float cell_size = 125.0f;
  static constexpr float origin_x = -4500.0f;
  static constexpr float origin_z = -2250.0f;
  std::vector<std::optional<std::string>> cells;
};

// The distinct names of the cells in rings d = 0 .. radius around the point's cell (clamped
// into the grid), rows then columns ascending within a ring, at most `limit` of them.
std::vector<std::string> car_names_near(const CarNameGrid& grid, float x, float z, std::int32_t radius,
                                        std::uint64_t limit);
// The cell of the grid whose rings car_names_near walks for the point (row x columns + column,
// clamped into the grid): points of one cell find the same names.
std::int64_t car_name_cell(float x, float z);

}  // namespace brenvik::game::traffic
