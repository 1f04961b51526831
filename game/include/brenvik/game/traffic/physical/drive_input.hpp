#pragma once
// The controls of a physical traffic car for one vehicle step, made from its order and its
// acceleration command: stopping, following a point route or a fleeing car's plan, pursuing,
// raw controls, or following its lanes.

#include <cstddef>
#include <optional>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// The controls of a fleeing car's manoeuvre in progress: a turn (reversing with the brake while
// it rolls forward faster than -2.5 m/s, or forward towards the plan's target at 2.5 m/s), with
// the manoeuvre's steer negated, or pushing through towards the target at 7 m/s. None without a
// manoeuvre. `accel` scales the throttle as in `steer_to_point`.
std::optional<DriveInput> manoeuvre_controls(const RoutePlan& plan, const VehicleState& body, float accel);

// The input of the car at `index` for this step with acceleration command `command` and the
// model's maximum acceleration `max_accel`; all zero for a kinematic car. Only reads. Stops the
// process on an index out of range.
DriveInput drive_input_for_car(const TrafficState& state, std::size_t index, float command, float max_accel,
                               const TrafficStepInput& input);

}  // namespace brenvik::game::traffic
