#pragma once
// Where a pursued target is and how it moves: the step's chase target (the player's car, else a
// player on foot), another traffic car, a fixed point, or a point beside the chase target; and
// the two values of a physical car that the traffic reads for its place and heading.

#include <optional>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

struct TargetState {
  Vec3 position;
  Vec3 velocity;
  bool operator==(const TargetState&) const = default;
};

// The world position of the body's model-space origin: its centre of mass less the rotated
// centre-of-mass offset.
Vec3 body_origin(const VehicleState& body);
// The body's +z axis in the world.
Vec3 body_forward(const VehicleState& body);

// The chase target of a step: the player's car (its body origin and velocity) when the input
// carries one, else the first obstacle of kind 1 (a player on foot), else none.
std::optional<TargetState> chase_target(const TrafficStepInput& input);

// The place and velocity of a pursuit target; none for a car id that is not in the traffic and
// for the chase target or a point beside it when there is no chase target.
std::optional<TargetState> pursuit_target_state(const TrafficState& state, const PursuitTarget& target,
                                                const std::optional<TargetState>& chase);

}  // namespace brenvik::game::traffic
