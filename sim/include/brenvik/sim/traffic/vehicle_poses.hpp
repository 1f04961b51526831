#pragma once
// The poses of everything that moves on a bubble's roads, as the pedestrians read them: oriented
// boxes of the traffic cars and placed-model parts for the pedestrian brain, and body poses for
// the ragdolls. The lists are emptied and refilled, keeping their storage.

#include <cstdint>
#include <vector>

#include "brenvik/game/vehicle/car/vec_math.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::sim {

struct TrafficSim;
using game::Vec3;

struct CarBox {
  Vec3 centre = {};
  Vec3 velocity = {};
  Vec3 forward = {};  // unit, the body's +z
  float half_length = 0;
  float half_width = 0;
  std::uint8_t player_car = 0;  // 1 for a player's car (added by the pedestrians' tick entry)
  std::uint8_t physics = 0;     // 1 when vehicle dynamics drive the car
  bool operator==(const CarBox&) const = default;
};

struct VehiclePose {
  game::Quat rotation;
  Vec3 position;  // the body's reference point
  Vec3 velocity;
  Vec3 spin;      // always 0 here
  Vec3 box_min;   // in the body's own axes
  Vec3 box_max;
  std::uint8_t kind = 0;
};

// Without a traffic the lists end up empty.
void gather_traffic_car_poses(const TrafficSim* sim, std::vector<CarBox>& car_poses);
void gather_vehicle_poses(const TrafficSim* sim, std::vector<VehiclePose>& vehicle_poses);

}  // namespace brenvik::sim
