#pragma once
// The car model table "cars/cars.csv": a header row, then one row of 28 named columns ended by
// a 29th field END per car model.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

struct CarRow {
  std::string name;
  std::string file;  // the model's file name; rows are looked up by it without case
  float hp = 0;
  float max_rev = 0;
  float speed = 0;  // km/h
  std::string avail;
  char traction = 'A';  // 'A', 'F' or 'R'
  float weight = 0;
  std::int32_t cylinders = 0;
  std::string cooling;
  std::int32_t engine_model = 0;
  float rpm = 0;
  float cog = 0;
  float brake = 0;
  float roll = 0;
  float suspension = 0;
  float damper = 0;
  std::int32_t color = 0;
  std::int32_t w_color = 0;
  float w_width = 0;
  float dmg_out = 0;
  float dmg_in = 0;
  std::int32_t reserved_cluts = 0;
  std::string group;
  float turning = 0;
  float kill_speed = 0;
  std::int32_t max_active = 0;
  std::string clut_rgb;  // the paint code, see parse_paint_code
};

using CarTable = std::vector<CarRow>;

inline constexpr std::size_t cars_csv_fields = 29;

core::Result<CarTable> parse_cars_csv(std::span<const std::uint8_t> bytes);

// Column `column` of a row as a number; `line_number` is the line shown in messages (the header
// is line 1).
core::Result<float> cars_csv_number(std::span<const std::string_view> fields, std::size_t line_number,
                                    std::size_t column);

// The paint code: 3-bit groups separated by '.', the letters b, g, r setting bits 0, 1, 2 of the
// current group; d and u stand for the whole code (bit 30 and bit 31 alone).
std::uint32_t parse_paint_code(const CarRow& row);

}  // namespace brenvik::assets
