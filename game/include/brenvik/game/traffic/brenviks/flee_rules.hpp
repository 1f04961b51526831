#pragma once
// The fleeing car's view of its surroundings and its speed rules: the chase target, the cars
// near it, the contacts that build its pressure, and the speeds (in route units of 0.0612 m/s)
// with which it reacts to the chaser.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "brenvik/game/traffic/mod/traffic_car.hpp"
#include "brenvik/game/traffic/mod/traffic_model.hpp"

namespace brenvik::game::traffic {

inline constexpr float route_speed_unit = 0.0612f;  // m/s

// Unless BRENVIK_FLEE_EDGE is exactly "0", fleeing cars get their edge; read on every call.
bool flee_edge_enabled();

// The plan of a fleeing car (a `Route` order with a plan guide), else null.
RoutePlan* fleeing_plan(TrafficCar& car);
const RoutePlan* fleeing_plan(const TrafficCar& car);

// What the fleeing cars run from in this step.
struct FleeChase {
  static constexpr std::uint8_t on_foot = 0, car = 1, none = 2;
  Vec3 position;
  Vec3 velocity;
  std::uint8_t kind = none;
};

// Another car within 60 m of a fleeing car.
struct NearCar {
  Vec3 position;
  Vec3 velocity;  // a kinematic car's forward axis times its speed
  Vec3 forward;
  float half_width = 0;
  float half_length = 0;
};

// Walks the cars in index order, skipping `skip`.
struct NearCarIterator {
  std::span<const TrafficCar> cars;
  std::span<const TrafficModel> models;
  std::size_t skip = 0;
  Vec3 centre;
  std::size_t next = 0;
};
// The next car whose position lies strictly within 60 m (3-D) of the centre. Stops the process on
// a model index out of range.
std::optional<NearCar> cars_near_next(NearCarIterator& it);

// A model's half width and half length as the fleeing car measures boxes.
float model_half_width(const TrafficModel& model);
float model_half_length(const TrafficModel& model);

// Records a contact of car `index` and, for a fleeing car of mode 1 or 3 still fleeing, adds
// blocking pressure and damage. Stops the process on an index out of range.
void update_flee_plan(std::span<TrafficCar> cars, std::size_t index, Vec3 first_velocity, Vec3 second_velocity,
                      Vec3 contact_point);

// The heading rule: how fast the route allows given the bend ahead (O: cosine of the turn).
float heading_rule(float o);
// The closeness term of the chase speed rules.
float closeness_term(float x);
// Mode 0 (m/s): chase speed c (units), chase distance, near the route's end, bend O.
float mode0_speed(float c, float distance, bool near_end, float o, bool edge);
// Mode 1 (units): a floor that falls with age and distance, capped lower in level 9.
float mode1_speed(float c, float distance, float age, std::uint32_t level);
// Mode 3 (units): `ahead` says the chase target exists and is not more than 1 m behind.
float mode3_speed(float c, float distance, bool ahead, float age);
// The speed (units) that keeps a gap behind the nearest car ahead within 50 m; 300 without one.
float follow_speed_ahead(std::span<const NearCar> cars, Vec3 position, float heading_x, float heading_z,
                         float half_width, float half_length);

}  // namespace brenvik::game::traffic
