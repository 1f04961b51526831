#pragma once
// Cars that move between the traffic of two bubbles: the record a car leaves in, and the insert
// that gives handed-over cars their new ids.

#include <string>
#include <utility>
#include <vector>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// A car taken out of the traffic with its body, for a player to drive.
struct TakenCar {
  VehicleState body;  // its four driver-aid bytes (speed steering, stability, ABS, traction) set to 1
  std::string model_name;
  std::uint32_t paint = 0;
  std::uint8_t mode = 0;
  bool marked = false;  // the model's row text holds a "p"
};

// A whole car as it was in the giving traffic, with a copy of its model.
struct CarHandOver {
  TrafficCar car;
  TrafficModel model;
};

// Appends the cars under fresh ids (the pairs old, new in record order are returned): models
// unknown here are registered, pursuits of handed-over cars follow their new ids (a pursuit of
// any other car becomes None), and the lane candidate and requirement are cleared; every other
// field, a body included, is kept. A car whose position, velocity or forward axis is not finite
// is refused (it has no pair). No event is reported.
std::vector<std::pair<CarId, CarId>> insert_handed_over_cars(TrafficState& state, std::vector<CarHandOver> cars);

}  // namespace brenvik::game::traffic
