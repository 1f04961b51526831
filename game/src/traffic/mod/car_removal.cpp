/*
 * Finds cars by id and takes them out of traffic or frees them from their holds. Both remove_car
 * and release_car first drop the id from the reservations and the spawn queue, so a request still
 * waiting there is cancelled even when no car has the id yet.
 */
#include "brenvik/game/traffic/mod/car_removal.hpp"

#include <algorithm>
#include <utility>

namespace brenvik::game::traffic {
namespace {

void forget_id(TrafficState& state, CarId id) {
  state.reserved_ids.erase(id);
  state.restricted_ok.erase(id);
  state.requested_paints.erase(id);
  std::erase_if(state.spawn_queue, [&](const CarSpawnRequest& request) { return request.car == id; });
}

}  // namespace

std::optional<std::size_t> find_car(const TrafficState& state, CarId id) {
  for (std::size_t i = 0; i < state.cars.size(); ++i)
    if (state.cars[i].id == id) return i;
  return std::nullopt;
}

// The last car moves into the gap, so its index changes and a loop must look at this index again.
void remove_car_at(TrafficState& state, std::size_t index) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  const CarId id = state.cars[index].id;
  if (index + 1 != state.cars.size()) state.cars[index] = std::move(state.cars.back());
  state.cars.pop_back();
  state.events.push_back({id.value, event::Removed{}});
}

void remove_car(TrafficState& state, CarId id) {
  forget_id(state, id);
  if (const auto index = find_car(state, id)) remove_car_at(state, *index);
}

void release_car(TrafficState& state, CarId id) {
  forget_id(state, id);
  if (const auto index = find_car(state, id)) {
    TrafficCar& car = state.cars[*index];
    car.reserved = 0;
    car.kept = 0;
    car.held = 0;
  }
}

}  // namespace brenvik::game::traffic
