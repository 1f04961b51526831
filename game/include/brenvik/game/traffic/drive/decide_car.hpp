#pragma once
// The decisions of a lane car in the speed pass, after its look ahead: at its lane's end it stops
// for a car ahead, a signal or a fleeing car's hold, or commits to the junction segment it may
// enter; it brakes for the end of its route; and its waiting time, lateral goals, stall timer,
// horn, rider hold and lane-shift braking are kept. Then the nudge clearance of the cars moved
// sideways by a junction nudge.

#include <cstddef>
#include <span>
#include <vector>

#include "brenvik/game/traffic/drive/car_cells.hpp"
#include "brenvik/game/traffic/drive/lane_report.hpp"
#include "brenvik/game/traffic/drive/speed_command.hpp"
#include "brenvik/game/traffic/drive/stall.hpp"
#include "brenvik/game/traffic/drive/step_lists.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// The step's lists the decisions read and add to.
struct DecideLists {
  SegmentCars cars_by_segment;
  JunctionMarks& junction_marks;
  std::vector<StallEntry>& stall_list;
};

// The decisions of car `index` with what its speed pass found; returns the car's final
// acceleration command, at least -9 and at most the model's maximum acceleration. Draws from
// the state's generator for a honk; appends honk (7, 8) and rider (9) events. Stops the process
// on an index or model out of range or an empty route.
float decide_car(TrafficState& state, std::size_t index, const SpeedCommand& speed, const LaneReport& report,
                 DecideLists lists);

// With the lane logic, after the per-car loop: a car moved more than 0.3 m by its junction nudge
// keeps clear of the cars on the side it moves to (it may not speed past one ahead of it there),
// and `lane_conflict` tells whether any was there. `commands` holds one entry per car. With
// `cells` (built for this step) the other cars are found through them; the results are those of
// the list walk.
void nudge_clearance(TrafficState& state, std::span<float> commands, const CarCells* cells);

}  // namespace brenvik::game::traffic
