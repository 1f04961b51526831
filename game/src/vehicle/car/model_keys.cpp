/*
 * Builds a traffic model from a car's table row, its driving parameters and its number of texture
 * variants.
 */
#include "brenvik/game/vehicle/car/model_keys.hpp"

#include <algorithm>
#include <limits>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::game {
namespace {

float lane_accel(const assets::CarRow& row) {
  const float h = 0.88f * row.hp;
  const float tamed = h > 210 ? (h - 210) * 0.68f + 210 : h;
  const float m = core::fclamp(row.weight / 1.8f, 600.0f, 1600.0f);
  return core::fclamp(tamed * 2500 / m * 0.01f, 1.0f, 6.0f);
}

}  // namespace

TrafficModel car_row_keys(const assets::CarRow& row, VehicleParams params, std::uint32_t texture_variants) {
  TrafficModel m;
  m.name = core::ascii_lowercase(row.file);
  // This refers into `params`, so the bounds must be read before `params` is moved from below.
  const VehicleShape& shape = params.shape;
  m.min_x = shape.bounds_min.x;
  m.min_y = shape.bounds_min.y;
  m.min_z = shape.bounds_min.z;
  m.max_x = shape.bounds_max.x;
  m.max_y = shape.bounds_max.y;
  m.max_z = shape.bounds_max.z;
  m.door.bounds_min = {m.min_x, m.min_y, m.min_z};
  m.door.bounds_max = {m.max_x, m.max_y, m.max_z};
  m.params = std::move(params);
  m.group = core::ascii_lowercase(row.group);
  m.quota = static_cast<std::uint32_t>(std::max(row.max_active, 0));
  // At least one colour, which also keeps the stride's division from being by zero.
  const auto colours = static_cast<std::uint32_t>(std::max(row.color, 1));
  m.paint_count = colours;
  m.first_paint = static_cast<std::uint32_t>(std::max(row.reserved_cluts, 0));
  m.paint_codes = assets::parse_paint_code(row);
  const std::uint64_t n = texture_variants;
  // The stride is 3 when there are three textures per colour, otherwise what fits, but at least 1:
  // 10 variants over 5 colours give 2.
  m.paint_stride = n < 3ull * colours ? std::max<std::uint32_t>(texture_variants / colours, 1) : 3;
  m.cruise_speed = (row.speed * 0.86f * 2.5f + 375) * 1.6f * 0.01f;
  m.max_accel = lane_accel(row);
  m.top_speed = row.speed > 0 ? row.speed / 3.6f : std::numeric_limits<float>::infinity();
  return m;
}

}  // namespace brenvik::game
