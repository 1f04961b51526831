/*
 * Carries a car's route over to new segment ids, tells whether an exit may be taken, and lets all
 * riders go.
 */
#include "brenvik/game/traffic/mod/car_services.hpp"

#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::game::traffic {

// Keeps the leading part of the route that maps: if the third of five ids has no counterpart, two
// remain. False means nothing was kept, and the car is left unchanged.
bool remap_car_route(TrafficCar& car, const std::function<std::optional<SegmentId>(SegmentId)>& map) {
  if (car.route.empty()) return false;
  std::vector<SegmentId> mapped;
  mapped.reserve(car.route.size());
  for (const SegmentId id : car.route) {
    const auto counterpart = map(id);
    if (!counterpart) break;
    mapped.push_back(*counterpart);
  }
  if (mapped.empty()) return false;
  if (mapped.size() < car.route.size()) {
    car.stop_at.reset();
    car.replan_timer = 0;
  }
  if (mapped.size() < 2) car.committed = 0;
  car.route = std::move(mapped);
  car.lane_candidate.kind = LaneCandidate::none;
  car.lane_requirement.reset();
  return true;
}

bool exit_is_open(const TrafficState& state, bool exempt, SegmentId id) {
  if (!state.road_graph) return false;  // a state without a graph has no exits
  const RoadGraph& graph = *state.road_graph;
  const SegmentId lane = lane_reached(graph, id);
  // A closed lane stops exempt cars too; the exemption lifts only the restriction.
  if (state.closed_lanes.contains(lane)) return false;
  return exempt || !segment_at(graph, lane).restricted;
}

void release_riders(TrafficState& state) {
  for (const TrafficRider& rider : state.riders) state.released_riders.push_back(rider.id);
  state.riders.clear();
}

}  // namespace brenvik::game::traffic
