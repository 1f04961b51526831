/*
 * Changes the order of a car by its id, and takes a car out of the traffic as a physical body for
 * the caller. An id not found among the cars is looked for in the spawn queue, where the waiting
 * request gets the new order instead. A driving car also loses its pursuit, its lane choice and
 * the rest of its route.
 */
#include "brenvik/game/traffic/spawn/car_orders.hpp"

#include <cmath>

#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {

void set_car_order(TrafficState& state, CarId id, DrivingOrder order) {
  if (!order_is_finite(order)) {
    log_refusal(state, "a car order with a non-finite value");
    return;
  }
  if (const auto index = find_car(state, id)) {
    if (order_needs_body(order)) make_car_physical(state, *index);
    TrafficCar& car = state.cars[*index];
    car.order = std::move(order);
    car.pursuit_point.reset();
    car.pursuit_speed.reset();
    car.replan_timer = 0;
    // route[0] is the segment the car is on, and lane_occupancy needs it; the segments after it
    // belonged to the old order.
    if (!car.route.empty()) car.route.resize(1);
    car.lane_requirement.reset();
    car.lane_candidate.kind = LaneCandidate::none;
    return;
  }
  for (CarSpawnRequest& request : state.spawn_queue) {
    if (request.car != id) continue;
    request.order = std::move(order);
    return;
  }
}

std::optional<TakenCar> take_car(TrafficState& state, CarId id) {
  const auto index = find_car(state, id);
  if (!index) return std::nullopt;
  make_car_physical(state, *index);
  TrafficCar car = std::move(state.cars[*index]);
  if (*index + 1 != state.cars.size()) state.cars[*index] = std::move(state.cars.back());
  state.cars.pop_back();
  // The car has left the list and its event is out, so a nullopt from the lines below still means
  // that it is gone.
  state.events.push_back({id.value, event::Removed{}});
  auto* body = std::get_if<Body>(&car.motion);
  if (body == nullptr || !body->state) return std::nullopt;
  if (car.model >= state.models.size()) index_out_of_bounds("traffic model", car.model, state.models.size());
  const TrafficModel& model = state.models[car.model];
  TakenCar taken{std::move(*body->state), model.name, car.paint, car.mode, model.group.find('p') != std::string::npos};
  VehicleState& v = taken.body;
  v.speed_steering = v.stability_assist = v.abs_on = v.traction_control = 1;
  return taken;
}

}  // namespace brenvik::game::traffic
