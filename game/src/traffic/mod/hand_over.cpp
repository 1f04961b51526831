/*
 * Adopts handed-over cars under fresh ids and this state's model indices. Cars whose pose is not
 * finite are dropped first, so the id pairs and the remaining cars line up by index. Each returned
 * pair holds the old id, then the new one.
 */
#include "brenvik/game/traffic/mod/hand_over.hpp"

#include <algorithm>

#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

// A car whose place, motion or facing is not a number would never settle anywhere.
bool finite_pose(const TrafficCar& car) {
  const CarPose pose = car_pose(car);
  return finite(pose.position) && finite(pose.velocity) && finite(pose.forward);
}

}  // namespace

std::vector<std::pair<CarId, CarId>> insert_handed_over_cars(TrafficState& state, std::vector<CarHandOver> cars) {
  std::erase_if(cars, [](const CarHandOver& record) { return !finite_pose(record.car); });
  std::vector<std::pair<CarId, CarId>> pairs;
  pairs.reserve(cars.size());
  // All ids are drawn before the loop so that a pursuit can name a later car: if 9 becomes 102, a
  // car chasing 9 now chases 102.
  for (const CarHandOver& record : cars) pairs.emplace_back(record.car.id, next_id(state));
  for (std::size_t i = 0; i < cars.size(); ++i) {
    CarHandOver& record = cars[i];
    // A model already known by name is kept, and the handed-over copy is ignored.
    const auto known = state.model_names.find(record.model.name);
    const std::uint64_t model =
        known != state.model_names.end() ? known->second : add_traffic_model(state, std::move(record.model));
    TrafficCar& car = record.car;
    if (auto* pursue = std::get_if<order::Pursue>(&car.order)) {
      if (const auto* target = std::get_if<pursuit::Car>(&pursue->target)) {
        // A target outside this batch has no new id to point to, so the order is dropped.
        const auto found = std::ranges::find(pairs, target->car, &std::pair<CarId, CarId>::first);
        if (found != pairs.end())
          pursue->target = pursuit::Car{found->second};
        else
          car.order = order::None{};
      }
    }
    car.model = model;
    car.id = pairs[i].second;
    car.lane_candidate.kind = LaneCandidate::none;
    car.lane_requirement.reset();
    state.cars.push_back(std::move(car));
  }
  return pairs;
}

}  // namespace brenvik::game::traffic
