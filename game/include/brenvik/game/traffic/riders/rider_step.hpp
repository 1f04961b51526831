#pragma once
// The bicycle riders' part of a driving step: each rider's path is extended ahead, its
// acceleration found from its own car-following law (cars, other riders, obstacles, signals and
// junctions, dead ends, passing standing cars), and it is moved along its path with the values
// that pose it (lean, steer, wheel and crank angles, foot down).

#include "brenvik/game/traffic/drive/car_cells.hpp"
#include "brenvik/game/traffic/drive/step_lists.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// A rider's path never grows beyond this many segments.
inline constexpr std::size_t max_rider_path = 32;

// The three passes over the riders, each in list order: path extension (one draw of the
// generator per added segment), acceleration with the junction decisions (adding to `marks`),
// motion. Does nothing without rider settings or a road graph. Pushes no events.
// `cells`, the cars filed as they stand (the driving step's), only find the cars near each
// rider sooner; without them every car is looked at. The answers are the same.
void rider_step(TrafficState& state, const TrafficStepInput& input, JunctionMarks& marks,
                const CarCells* cells = nullptr);

}  // namespace brenvik::game::traffic
