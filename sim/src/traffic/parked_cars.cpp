/*
 * Places parked cars near the players and decides when a lost one may come back. A car goes from
 * waiting to placed, and once its traffic car has vanished, either back to waiting or to gone,
 * depending on how near the players are.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/sim/traffic/traffic_tick.hpp"
#include "traffic_log.hpp"

namespace brenvik::sim {
namespace {

namespace traffic = game::traffic;

// The horizontal distance to the nearest player; non-finite distances are ignored.
float nearest_player(const Vec3& at, std::span<const FocusItem> players) {
  // Stays infinite when no player has a finite distance, which keeps the car from being placed.
  float best = std::numeric_limits<float>::infinity();
  for (const FocusItem& player : players) {
    const float d = std::hypot(player.position.x - at.x, player.position.z - at.z);
    if (std::isfinite(d) && d < best) best = d;
  }
  return best;
}

// The spawn queue counts as well, so a placed car whose request is still pending is not taken for
// a lost one.
bool car_or_request_exists(const traffic::TrafficState& state, CarId id) {
  if (traffic::find_car(state, id)) return true;
  return std::ranges::any_of(state.spawn_queue, [&](const traffic::CarSpawnRequest& r) { return r.car == id; });
}

void place(TrafficSim& sim, ParkedCar& car, const game::FrameCollision& world) {
  const auto ground = world.frame_ground_height({car.position.x, car.position.y + 3.0f, car.position.z}, 0.0f);
  // Without ground the car stays waiting, so a later pass tries again.
  if (!ground) return;
  traffic::CarSpawnRequest request;
  request.model = car.model;
  // Parked cars stand until something moves them: the idle order would drive them off.
  request.order = traffic::halt_order;
  request.heading = car.heading;
  request.position = {car.position.x, *ground, car.position.z};
  request.kept = 1;
  request.mode = traffic::mode_placed;
  const CarId id = traffic::queue_and_spawn(sim.traffic, std::move(request));
  if (id == CarId{}) return;  // refused: tried again on the next pass
  car.state = parked_placed;
  car.car = id;
  traffic_log().debug("traffic: parked {} (id {}) at ({:.0f}, {:.0f}, {:.0f})", car.model, car.entity,
                      car.position.x, *ground, car.position.z);
}

}  // namespace

void place_parked_cars(TrafficSim& sim, const game::FrameCollision& world, std::span<const FocusItem> players) {
  for (ParkedCar& car : sim.parked_cars) {
    const float d = nearest_player(car.position, players);
    switch (car.state) {
      case parked_waiting:
        if (d < parked_place_distance) place(sim, car, world);
        break;
      case parked_placed:
        // A car lost within the watch distance becomes gone, so it does not reappear in front of a
        // player; one lost farther away may be placed again at once.
        if (!car_or_request_exists(sim.traffic, car.car)) car.state = d <= parked_watch_distance ? parked_gone : parked_waiting;
        break;
      default:
        // A gone car waits again after every player with a finite distance has left the watch
        // distance.
        if (d > parked_watch_distance) car.state = parked_waiting;
        break;
    }
  }
}

}  // namespace brenvik::sim
