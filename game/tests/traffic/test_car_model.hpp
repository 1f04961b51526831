#pragma once
// The testkit's car as a traffic model: its vehicle constants, its bounds from the car's shape,
// and the driving figures a test or benchmark chooses.

#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "vehicle/car/test_car_params.hpp"

namespace brenvik::game::traffic::test {

inline TrafficModel test_car_model(float max_accel, float cruise_speed, float top_speed) {
  TrafficModel m;
  m.name = "saloon";
  m.params = game::test::test_car_params();
  const VehicleShape& shape = m.params.shape;
  m.min_x = shape.bounds_min.x, m.min_y = shape.bounds_min.y, m.min_z = shape.bounds_min.z;
  m.max_x = shape.bounds_max.x, m.max_y = shape.bounds_max.y, m.max_z = shape.bounds_max.z;
  m.max_accel = max_accel, m.cruise_speed = cruise_speed, m.top_speed = top_speed;
  return m;
}

}  // namespace brenvik::game::traffic::test
