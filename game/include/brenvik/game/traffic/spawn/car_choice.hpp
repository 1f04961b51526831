#pragma once
// Which model and paint a new car gets, and the ambient car placed on a lane.

#include <cstdint>
#include <optional>
#include <span>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// The car next in line on a lane, which a new car matches or avoids.
struct AdjacentCar {
  bool present = false;
  std::uint64_t model = 0;
  std::uint32_t paint_index = 0;
};

struct ModelRoom {
  std::uint64_t model = 0;
  std::uint32_t quota = 0;
  std::uint32_t count = 0;
};
// The model with the most room under its quota: a model without cars scores 34, others
// quota - count + slack, 10 less when it is one to avoid; the smallest slack of 0, 1, 2 that
// lets some score reach 0 decides, then the highest score, then the smaller model index.
std::optional<std::uint64_t> model_with_room(std::span<const ModelRoom> candidates, std::optional<std::uint64_t> avoid_a,
                                             std::optional<std::uint64_t> avoid_b);

// A paint index of the model from its first traffic paint up (the taxi has index 0 twice), not
// `excluded` and not of the colour `avoid_code`; one draw unless the list is empty.
std::uint32_t pick_paint(const TrafficModel& model, core::XorShift64Star& rng, std::optional<std::uint32_t> avoid_code,
                         std::optional<std::uint32_t> excluded);

// The model of an ambient car on a lane with these flags: the taxi and bus rules on bus lanes,
// else the model with the most room under its quota; (x, z) picks the bus of the district.
std::optional<std::uint64_t> pick_lane_model(TrafficState& state, std::span<const std::uint64_t> models,
                                             std::uint8_t flags, const AdjacentCar& adjacent, float x, float z);

struct LaneCarChoice {
  std::uint64_t model = 0;
  std::uint32_t paint_index = 0;
};
// Appends an ambient car of the model at (lane, s) with a fresh id and a spawned event.
LaneCarChoice new_lane_car(TrafficState& state, const RoadGraph& graph, std::uint64_t model, SegmentId lane, float s,
                           const AdjacentCar& adjacent);

}  // namespace brenvik::game::traffic
