#pragma once
// The junction entry test of a car at its stop line: may it enter a junction segment now? Not
// when a fleeing car holds the arm, a conflicting segment is in use, the exit is blocked by a
// slow car, the light beyond a short exit will be red when it gets there, or a rider would
// cross its way.

#include <cstdint>
#include <optional>
#include <span>

#include "brenvik/game/traffic/drive/step_lists.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

struct MayEnter {
  std::optional<std::uint32_t> hold_mask;  // the junction's hold entry, when it has one
  const RoadGraph* graph = nullptr;
  const JunctionMarks* junction_marks = nullptr;
  SegmentCars cars_by_segment;
  float half_length = 0;
  const TrafficState* state = nullptr;
  bool signals_apply = true;  // false for roaming cars
  float to_stop_line = 0;     // metres left of the car's lane
  float speed = 0;
  float max_accel = 0;
  float half_width = 0;

  bool operator()(SegmentId candidate) const;
};

}  // namespace brenvik::game::traffic
