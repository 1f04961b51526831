#pragma once
// The shapes by which traffic cars meet each other and the riders: every car's state record
// (position, heading, velocity, half sizes), and a car's oriented box, from its body when it is
// physical and from its kinematic pose and model bounds otherwise.

#include <cstddef>
#include <vector>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// Empties `out` and appends one record per car in car order: the model origin, the forward
// axis, the body's velocity or forward x `v`, the larger of the model's front and rear reach,
// half the model's width. Stops the process on a car's model index out of range.
void car_states(const TrafficState& state, std::vector<CarStateRecord>& out);
// One car's record of that list.
CarStateRecord car_state(const TrafficState& state, const TrafficCar& car);
// The record's half length: the larger of the car's model's front and rear reach.
float car_half_length(const TrafficState& state, const TrafficCar& car);

// The kinematic car's box: centred on its model bounds, along its heading ((0, 1) without a
// horizontal part), its bottom at least 0.3 m above the origin. Stops the process on a car or
// model index out of range. A physical car is boxed from its pose the same way; the contact
// passes box bodies with `body_car_box`.
CarBox car_box(const TrafficState& state, std::size_t index);

// The box the contact passes use: `body_car_box` for a physical car, else `car_box`.
CarBox contact_box(const TrafficState& state, std::size_t index);

// The velocity the contact passes take before a contact: the body's, or forward x `v`.
Vec3 car_velocity(const TrafficCar& car);

}  // namespace brenvik::game::traffic
