/*
 * Keeps traffic in step when the world's origin moves, and hands cars out of and into the
 * simulation. Both origin moves change the live traffic first and then the parked cars; the region
 * move also swaps in a new road graph and translates its ids. The take and insert functions work
 * on the live car list and leave the parked car list alone.
 */
#include "brenvik/core/text.hpp"
#include "brenvik/game/traffic/mod/car_services.hpp"
#include "brenvik/game/traffic/mod/frame_shift.hpp"
#include "brenvik/game/traffic/spawn/car_orders.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/traffic/traffic_moves.hpp"

namespace brenvik::sim {
namespace {

namespace traffic = game::traffic;

Vec3 minus(const Vec3& p, const Vec3& shift) { return {p.x - shift.x, p.y - shift.y, p.z - shift.z}; }

// The parked cars in step with the world's list: each car takes the next world record that the
// car table names; a record of the same entity and model places the car afresh from its
// centimetres in double precision, anything else shifts it.
void move_parked_cars(TrafficSim& sim, const Vec3& shift, std::int32_t origin_x, std::int32_t origin_z,
                      std::span<const WorldParkedCar> world_cars) {
  const CarFileNames car_files(*sim.cars_csv);
  // The cursor is shared by the whole loop and never goes back, so the pairing rests on both lists
  // having the same order. Once the records run out, the remaining cars are shifted.
  std::size_t next = 0;
  for (ParkedCar& car : sim.parked_cars) {
    const WorldParkedCar* record = nullptr;
    while (next < world_cars.size()) {
      const WorldParkedCar& candidate = world_cars[next++];
      if (car_files.contains(candidate.cluster.name)) {
        record = &candidate;
        break;
      }
    }
    if (record != nullptr && record->cluster.value3 == car.entity && record->cluster.name == car.model) {
      // The origin is subtracted before narrowing to float, which keeps the small digits: x =
      // 1234567 cm with origin_x = 12000 m leaves 34567, stored as 345.67 m.
      const double x = record->x - 100.0 * origin_x, z = record->z - 100.0 * origin_z;
      car.position = {static_cast<float>(x) * 0.01f, static_cast<float>(record->y) * 0.01f,
                      static_cast<float>(z) * 0.01f};
    } else {
      car.position = minus(car.position, shift);
    }
  }
}

}  // namespace

void rebase_traffic_road_graph(TrafficSim& sim, const Vec3& shift, std::int32_t origin_x, std::int32_t origin_z,
                               std::span<const WorldParkedCar> world_cars) {
  traffic::shift_traffic(sim.traffic, shift);
  move_parked_cars(sim, shift, origin_x, origin_z, world_cars);
}

void move_traffic_to_region(TrafficSim& sim, const Vec3& shift, std::int32_t origin_x, std::int32_t origin_z,
                            std::shared_ptr<const traffic::RoadGraph> road_graph, const RegionRemap& remap,
                            std::span<const WorldParkedCar> world_cars) {
  // The callbacks hold remap by reference, so they must not be kept beyond this call.
  traffic::rebase_road_graph(
      sim.traffic, shift, std::move(road_graph), [&](traffic::SegmentId id) { return remapped_segment(remap, id); },
      [&](std::uint32_t id) { return remapped_node(remap, id); });
  move_parked_cars(sim, shift, origin_x, origin_z, world_cars);
}

std::vector<traffic::CarHandOver> take_traffic_cars(TrafficSim& sim, const std::unordered_set<CarId>& ids) {
  std::vector<traffic::CarHandOver> taken;
  std::vector<traffic::TrafficCar>& cars = sim.traffic.cars;
  std::size_t i = 0;
  while (i < cars.size()) {
    if (!ids.contains(cars[i].id)) {
      ++i;
      continue;
    }
    // Looked up before the next line moves the car away, since the key is read from it.
    const game::TrafficModel& model = sim.traffic.models.at(cars[i].model);
    traffic::CarHandOver handed{std::move(cars[i]), model};
    // The last car fills the gap and i stays put, so that car is tested too: taking B from A B C D
    // leaves A D C. The order of the remaining cars is therefore not kept.
    if (i + 1 != cars.size()) cars[i] = std::move(cars.back());
    cars.pop_back();
    taken.push_back(std::move(handed));
  }
  return taken;
}

std::vector<std::pair<CarId, CarId>> insert_traffic_cars(TrafficSim& sim, std::vector<traffic::CarHandOver> cars) {
  // Marked as requested so that request_models does not ask the host for a model that arrives with
  // its car. This must come before the cars are moved on.
  for (const traffic::CarHandOver& handed : cars) sim.requested_models.insert(handed.model.name);
  return traffic::insert_handed_over_cars(sim.traffic, std::move(cars));
}

std::optional<traffic::TakenCar> take_traffic_car(TrafficSim& sim, CarId id) {
  return traffic::take_car(sim.traffic, id);
}

}  // namespace brenvik::sim
