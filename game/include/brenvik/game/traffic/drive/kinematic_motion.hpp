#pragma once
// Placing a kinematic car on its lane each step: on the lane point itself, or with its front axle
// on the lane and the rear axle dragged behind, with wheel spin, displayed steering and sprung
// pitch and roll; and the car's drift within the lane with room to its neighbours.

#include <array>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/traffic_car.hpp"
#include "brenvik/game/traffic/mod/traffic_model.hpp"

namespace brenvik::game::traffic {

// What the motion reads of a model's wheels.
struct CarAxles {
  float front = 1.35f;  // z of the front axle
  float rear = -1.35f;  // z of the rear axle
  float wheelbase = 2.7f;
  float spin_radius = 0.1f;
  float steer_base = 0;  // ((z0 + z1) - (z2 + z3)) / 2, the lane-point steering's wheelbase
  std::array<Vec3, 4> wheels{};
};
// Axles less than 1 m apart (or not numbers) count as +1.35 / -1.35 m, 2.7 m apart.
CarAxles car_axles(const TrafficModel& model);

// Places a kinematic car for this step (ds already added to `s`); a physics car is left alone.
// With `axle_motion` the car becomes (or stays) `AxleTrack`, else `LanePoint`. Stops the process
// on an empty route.
void move_car_on_lane(TrafficCar& car, const RoadGraph& graph, const CarAxles& axles, float ds, float accel, float dt,
                      bool axle_motion);

// One step of a car playing its turn-round track: the pose follows the track (always
// `AxleTrack`), speed and brake lights are cleared; at the end the track is dropped and the car
// is put back on its lane (s projected, lateral from the front axle). A physics car drops the
// track and is otherwise left alone.
void follow_track(TrafficCar& car, const RoadGraph& graph, const CarAxles& axles, float dt);

// Lane wander kept within the rooms to the neighbour lanes (both at least 0); does nothing while
// a lateral goal is active.
void wander_in_lane(TrafficCar& car, core::XorShift64Star& rng, float ds, bool may_wander, float speed,
                    float plus_room, float minus_room);

// Moves `lateral` towards `target` with a lateral speed limited to `limit` and changed by at
// most 0.0125 m/s a step.
void approach_lateral(TrafficCar& car, float target, float limit, float dt);

}  // namespace brenvik::game::traffic
