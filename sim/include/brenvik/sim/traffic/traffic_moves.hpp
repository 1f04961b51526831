#pragma once
// Moving a bubble's traffic with its frame and its navigation region, and cars between bubbles:
// every position becomes p - shift; parked cars that the world's list still holds are placed
// afresh from it, so they gather no rounding.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brenvik/assets/traffic/car_clusters.hpp"
#include "brenvik/game/traffic/mod/hand_over.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"

namespace brenvik::sim {

// The shared world's parked cars, as read from the disc (centimetres, world coordinates).
using WorldParkedCar = assets::PreciseCarCluster;

// Same road graph, new origin (metres, multiples of 2048).
void rebase_traffic_road_graph(TrafficSim& sim, const Vec3& shift, std::int32_t origin_x, std::int32_t origin_z,
                               std::span<const WorldParkedCar> world_cars);

// The new region's road graph; cars whose route does not map onto it are dropped (with a
// removed event).
void move_traffic_to_region(TrafficSim& sim, const Vec3& shift, std::int32_t origin_x, std::int32_t origin_z,
                            std::shared_ptr<const game::traffic::RoadGraph> road_graph, const RegionRemap& remap,
                            std::span<const WorldParkedCar> world_cars);

// Takes the cars with the given ids out (no event), each with a copy of its model, in the
// order met.
std::vector<game::traffic::CarHandOver> take_traffic_cars(TrafficSim& sim, const std::unordered_set<CarId>& ids);

// Inserts cars handed over from another bubble under fresh ids: (old, new) pairs. Their models
// count as requested, so this bubble never asks its host for them.
std::vector<std::pair<CarId, CarId>> insert_traffic_cars(TrafficSim& sim,
                                                         std::vector<game::traffic::CarHandOver> cars);

// Takes one car out for a player to drive; none for an unknown id.
std::optional<game::traffic::TakenCar> take_traffic_car(TrafficSim& sim, CarId id);

}  // namespace brenvik::sim
