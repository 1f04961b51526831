#pragma once
// Turning a kinematic traffic car into a rigid-body vehicle, what a blow does to a car, the
// network's push of a car by id, and clearing the traffic when it is switched off.

#include <cstddef>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// Makes the car a body at its kinematic pose, turned by its heading only (the lane's pitch is
// dropped), moving at `v` along its old forward axis, without spin; its track goes and its
// sideways shift and nudge stop. A physical car stays as it is. Stops the process on a car or
// model index out of range.
void make_car_physical(TrafficState& state, std::size_t index);

// A contact's mark on a car: `since_hit` 0, the closing speed added to `damage`, and, above
// 1 m/s for an ambient car not halted, a hit pause of 0.5 to 2.1 s (one draw of the generator).
void take_hit(TrafficState& state, std::size_t index, float closing_speed);

// The largest speed change one push may give a car (the impulse is clamped to mass x this).
inline constexpr float max_push_speed = 20.0f;

// The network's push: the first car with the id that is not reserved becomes physical and takes
// the impulse at `local_point` (model space, kept within the model's bounds), with `strength`
// added to its damage, a hit pause as for a blow, and a hit event struck by the player's car.
// Non-finite values are refused (logged at most once a second of traffic clock); the impulse is
// clamped to mass x max_push_speed. Unknown and reserved ids change nothing.
void push_car(TrafficState& state, CarId id, Vec3 local_point, Vec3 impulse, float strength);

// Switch-off: removes every ambient car (mode 0) that is not kept, each with a removed event
// (the last car takes the freed slot); other cars and the spawn queue stay.
void drop_unreserved_cars(TrafficState& state);

}  // namespace brenvik::game::traffic
