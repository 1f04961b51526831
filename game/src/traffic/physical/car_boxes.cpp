/*
 * Gives a traffic car's velocity, state record and collision box in one form, whichever motion it
 * has. A physical car's values come from its VehicleState, a kinematic one's from its pose and
 * scalar speed. car_box builds from the model's extents for either kind, while contact_box prefers
 * the body's own box when there is one.
 */
#include "brenvik/game/traffic/physical/car_boxes.hpp"

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/car/body_contact.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/speed_command.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"

namespace brenvik::game::traffic {
namespace {

const TrafficModel& model_of(const TrafficState& state, const TrafficCar& car) {
  if (car.model >= state.models.size()) index_out_of_bounds("traffic model", car.model, state.models.size());
  return state.models[car.model];
}

Quat rotation_of(const TrafficCar& car) {
  if (const auto* body = std::get_if<Body>(&car.motion)) return body->state->orientation;
  if (const auto* lane = std::get_if<LanePoint>(&car.motion)) return lane->pose.rotation;
  // Body and LanePoint are ruled out above; a further motion type would make this std::get throw.
  return std::get<AxleTrack>(car.motion).pose.rotation;
}

}  // namespace

Vec3 car_velocity(const TrafficCar& car) {
  if (const auto* body = std::get_if<Body>(&car.motion)) return body->state->velocity;
  return car_forward(car) * car.v;
}

CarStateRecord car_state(const TrafficState& state, const TrafficCar& car) {
  const TrafficModel& m = model_of(state, car);
  // car_velocity's value, with the forward axis found once.
  const Vec3 forward = car_forward(car);
  const auto* body = std::get_if<Body>(&car.motion);
  return {car_origin(car), forward, body ? body->state->velocity : forward * car.v, car_half_length(state, car),
          (m.max_x - m.min_x) / 2};
}

float car_half_length(const TrafficState& state, const TrafficCar& car) { return half_length_of(model_of(state, car)); }

// Entry i describes state.cars[i]; the caller's vector is cleared and its capacity reused.
void car_states(const TrafficState& state, std::vector<CarStateRecord>& out) {
  out.clear();
  out.reserve(state.cars.size());
  for (const TrafficCar& car : state.cars) out.push_back(car_state(state, car));
}

CarBox car_box(const TrafficState& state, std::size_t index) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  const TrafficCar& car = state.cars[index];
  const TrafficModel& m = model_of(state, car);
  const Quat q = rotation_of(car);
  const Vec3 origin = car_origin(car);
  // The model origin need not be the middle of the car: with min_z = -2 and max_z = 3 the centre
  // lies 0.5 ahead of it and the half length is 2.5.
  const Vec3 centre = origin + rotate(q, Vec3{(m.min_x + m.max_x) / 2, (m.min_y + m.max_y) / 2, (m.min_z + m.max_z) / 2});
  CarBox box = level_box(centre, rotate(q, {0, 0, 1}), (m.max_z - m.min_z) / 2, (m.max_x - m.min_x) / 2);
  // Bottom and top are taken from the origin's height without rotation, so a tilted car keeps the
  // same vertical span. The bottom stays at least 0.3 above the origin.
  box.bottom = origin.y + core::fmax(m.min_y, 0.3f);
  box.top = origin.y + m.max_y;
  box.level = centre.y;
  return box;
}

CarBox contact_box(const TrafficState& state, std::size_t index) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  if (const auto* body = std::get_if<Body>(&state.cars[index].motion)) return body_car_box(*body->state);
  return car_box(state, index);
}

}  // namespace brenvik::game::traffic
