#pragma once
// Vehicle constants of the testkit's made-up car with a plausible table row, for the tests of
// the car records and the vehicle step.

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/game/vehicle/car/setup.hpp"
#include "brenvik/testkit/models/car_model.hpp"

namespace brenvik::game::test {

inline assets::CarRow test_car_row() {
  assets::CarRow row;
  row.name = "Test Saloon";
  row.file = "Saloon01";
  row.hp = 120;
  row.max_rev = 6000;
  row.speed = 180;
  row.traction = 'R';
  row.weight = 1300;
  row.cog = 1;
  row.brake = 1.6f;
  row.suspension = 40;
  row.damper = 6;
  row.color = 3;
  row.w_width = 280;
  row.group = "Saloon";
  row.turning = 1;
  row.max_active = 4;
  row.clut_rgb = "r.g.b";
  return row;
}

inline VehicleShape test_car_shape() {
  const auto shape = vehicle_from_model(testkit::make_test_car().model);
  return shape ? *shape : VehicleShape{};
}

inline VehicleParams test_car_params() { return vehicle_drivetrain(test_car_row(), test_car_shape()); }

}  // namespace brenvik::game::test
