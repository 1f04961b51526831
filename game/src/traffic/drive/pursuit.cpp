/*
 * Works out the position and velocity a pursuing car should aim at, for each kind of target. The
 * chased vehicle is resolved first by chase_target and handed to pursuit_target_state, where an
 * empty result means there is nothing to aim at.
 */
#include "brenvik/game/traffic/drive/pursuit.hpp"

#include <cmath>

#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/speed_command.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {

// The offset is turned with the body before it is taken off, so the origin stays right when the
// car is tilted.
Vec3 body_origin(const VehicleState& body) {
  const Vec3 offset{body.params.centre_x, body.params.cog_height, body.params.cog_z};
  return body.position - rotate(body.orientation, offset);
}

Vec3 body_forward(const VehicleState& body) { return rotate(body.orientation, {0, 0, 1}); }

// The player's car wins; otherwise the first obstacle of kind 1 in list order is used.
std::optional<TargetState> chase_target(const TrafficStepInput& input) {
  if (input.player_car != nullptr) return TargetState{body_origin(*input.player_car), input.player_car->velocity};
  for (const Obstacle& o : input.obstacles)
    if (o.kind == 1) return TargetState{o.position, o.velocity};
  return std::nullopt;
}

std::optional<TargetState> pursuit_target_state(const TrafficState& state, const PursuitTarget& target,
                                                const std::optional<TargetState>& chase) {
  if (std::holds_alternative<pursuit::ChaseTarget>(target)) return chase;
  if (const auto* car = std::get_if<pursuit::Car>(&target)) {
    for (const TrafficCar& other : state.cars) {
      if (other.id != car->car) continue;
      // A simulated body is read directly, since its real motion can differ from the lane
      // position.
      if (const auto* body = std::get_if<Body>(&other.motion); body && body->state)
        return TargetState{body_origin(*body->state), body->state->velocity};
      return TargetState{car_position(other), velocity_of(other)};
    }
    return std::nullopt;
  }
  if (const auto* point = std::get_if<pursuit::Position>(&target))
    return TargetState{{point->x, point->y, point->z}, {}};
  const auto& offset = std::get<pursuit::Offset>(target);
  if (!chase) return std::nullopt;
  const Vec3 flat{chase->velocity.x, 0, chase->velocity.z};
  // At a standstill the inverse is infinite, and the +z axis stands in for the heading.
  const float inverse = 1.0f / length(flat);
  const Vec3 h = std::isfinite(inverse) && inverse > 0 ? flat * inverse : Vec3{0, 0, 1};
  // For a heading of +z, across points to -x: across 2 and along -10 give a point 2 to that side
  // and 10 behind.
  const Vec3 across{-h.z, 0, h.x};
  return TargetState{chase->position + across * offset.across + h * offset.along, chase->velocity};
}

}  // namespace brenvik::game::traffic
