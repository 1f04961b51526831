#include "police_hand_over.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/mod/car_services.hpp"
#include "brenvik/game/traffic/mod/frame_shift.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/traffic/traffic_moves.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "ped_hand_over.hpp"
#include "police_records.hpp"

namespace brenvik::multisim {
namespace {

using game::CarId;
using CarHandOvers = std::vector<game::traffic::CarHandOver>;

// The cars of the moving records' units, once their road blocks are taken down.
std::unordered_set<CarId> dissolve_units(std::vector<LeavingPolice>& leaving, sim::TrafficSim& giver) {
  std::unordered_set<CarId> unit_cars;
  for (LeavingPolice& leaver : leaving) {
    game::police_dissolve_units(leaver.record.state, giver.traffic, leaver.record.combat);
    for (const game::PoliceUnit& unit : leaver.record.state.units) unit_cars.insert(unit.car);
  }
  return unit_cars;
}

// The cars that may go, then the units' cars, taken out of the giver's car list: each is
// swap-removed without an event (the last car takes its place and is looked at next).
CarHandOvers take_leaving_cars(Bubble& giver, const NearestPlayers* nearest,
                               const std::unordered_set<CarId>& unit_cars) {
  sim::TrafficSim& traffic = *giver.traffic;
  std::unordered_set<CarId> leaving;
  for (const game::traffic::TrafficCar& car : traffic.traffic.cars)
    if (car_leaves(car, giver.registry_cars, nearest)) leaving.insert(car.id);
  CarHandOvers cars = sim::take_traffic_cars(traffic, leaving);
  CarHandOvers units = sim::take_traffic_cars(traffic, unit_cars);
  cars.insert(cars.end(), std::make_move_iterator(units.begin()), std::make_move_iterator(units.end()));
  return cars;
}

// The records keep their heat but lose their units: the receiver has no traffic to take the
// cars, so the cars stay in the giver, released.
void strip_units(std::vector<LeavingPolice>& leaving, sim::TrafficSim& giver) {
  for (const CarId car : dissolve_units(leaving, giver)) game::traffic::release_car(giver.traffic, car);
  for (LeavingPolice& leaver : leaving) game::police_remap_cars(leaver.record.state, {});
}

std::vector<IdPair> move_cars(std::vector<LeavingPolice>& leaving, Bubble& giver, Bubble& receiver,
                              const NearestPlayers* nearest, const Vec3& offset, bool frame_moved,
                              const sim::RegionRemap* remap) {
  const std::unordered_set<CarId> unit_cars = dissolve_units(leaving, *giver.traffic);
  CarHandOvers cars = take_leaving_cars(giver, nearest, unit_cars);
  std::vector<CarId> left;
  left.reserve(cars.size());
  for (const game::traffic::CarHandOver& car : cars) left.push_back(car.car.id);

  carry_cars_across(cars, offset, frame_moved, remap);
  std::vector<IdPair> pairs;
  std::unordered_map<CarId, CarId> new_ids;
  for (const auto& [old_id, new_id] : sim::insert_traffic_cars(*receiver.traffic, std::move(cars))) {
    pairs.emplace_back(old_id.value, new_id.value);
    new_ids.emplace(old_id, new_id);
  }

  // The giver forgets every car that left (its reservations and queued requests) and lets the
  // units' cars that did not arrive drive on as traffic.
  for (const CarId id : left) game::traffic::release_car(giver.traffic->traffic, id);
  for (const CarId id : unit_cars)
    if (!new_ids.contains(id)) game::traffic::release_car(giver.traffic->traffic, id);
  for (LeavingPolice& leaver : leaving) game::police_remap_cars(leaver.record.state, new_ids);
  return pairs;
}

// For a receiver whose traffic is not set up yet: the cars that may go leave the giver, carried
// into the receiver's frame and region, and the giver forgets them.
void hold_leaving_cars(Bubble& giver, const NearestPlayers* nearest, const Vec3& offset, bool frame_moved,
                       const sim::RegionRemap* remap, CarHandOvers& held) {
  CarHandOvers cars = take_leaving_cars(giver, nearest, {});
  for (const game::traffic::CarHandOver& car : cars) game::traffic::release_car(giver.traffic->traffic, car.car.id);
  carry_cars_across(cars, offset, frame_moved, remap);
  held.insert(held.end(), std::make_move_iterator(cars.begin()), std::make_move_iterator(cars.end()));
}

}  // namespace

std::vector<LeavingPolice> take_leaving_police(PoliceRecords& police, const HandOverSelection& selection) {
  std::vector<LeavingPolice> leaving;
  const auto* split = std::get_if<hand_over_selection::TakeNearest>(&selection);
  for (auto it = police.begin(); it != police.end();) {
    const bool leaves = !split || std::find(split->receiver_members.begin(), split->receiver_members.end(),
                                            it->first) != split->receiver_members.end();
    if (!leaves) {
      ++it;
      continue;
    }
    leaving.push_back({it->first, std::move(it->second)});
    it = police.erase(it);
  }
  return leaving;
}

bool car_leaves(const game::traffic::TrafficCar& car, const std::unordered_set<std::uint32_t>& registry_cars,
                const NearestPlayers* nearest) {
  if (car.mode == game::traffic::mode_placed) return false;
  if (car.kept != 0 && !registry_cars.contains(car.id.value)) return false;
  return !nearest || nearer_to_receiver(game::traffic::car_origin(car), *nearest);
}

void carry_cars_across(std::vector<game::traffic::CarHandOver>& cars, const Vec3& offset, bool frame_moved,
                       const sim::RegionRemap* remap) {
  if (!frame_moved && !remap) return;
  const auto segments = [remap](game::traffic::SegmentId segment) -> std::optional<game::traffic::SegmentId> {
    return sim::remapped_segment(*remap, segment);
  };
  std::size_t kept = 0;
  for (game::traffic::CarHandOver& handed : cars) {
    game::traffic::shift_car(handed.car, offset);
    if (remap && !game::traffic::remap_car_route(handed.car, segments)) continue;
    if (&cars[kept] != &handed) cars[kept] = std::move(handed);
    ++kept;
  }
  cars.erase(cars.begin() + static_cast<std::ptrdiff_t>(kept), cars.end());
}

std::vector<IdPair> hand_over_police_and_cars(Bubble& giver, Bubble& receiver, const HandOverSelection& selection,
                                              const Vec3& offset, bool frame_moved, const sim::RegionRemap* remap,
                                              CarHandOvers* held) {
  std::vector<LeavingPolice> leaving = take_leaving_police(giver.police, selection);
  const auto* split = std::get_if<hand_over_selection::TakeNearest>(&selection);
  const NearestPlayers players = split ? NearestPlayers{split->receiver_points, split->giver_points} : NearestPlayers{};

  std::vector<IdPair> pairs;
  if (giver.traffic && receiver.traffic) {
    pairs = move_cars(leaving, giver, receiver, split ? &players : nullptr, offset, frame_moved, remap);
  } else if (giver.traffic) {
    strip_units(leaving, *giver.traffic);
    if (held) hold_leaving_cars(giver, split ? &players : nullptr, offset, frame_moved, remap, *held);
  }

  for (LeavingPolice& leaver : leaving) {
    if (frame_moved) shift_police_record(leaver.record, offset);
    arrive_police_record(receiver.police, leaver.player, std::move(leaver.record), receiver.traffic.get());
  }
  return pairs;
}

}  // namespace brenvik::multisim
