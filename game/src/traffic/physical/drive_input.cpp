/*
 * Turns a physical car's order into the controls for one step. drive_input_for_car deals with
 * halts and hit pauses first, then branches on the order: point route, pursuit, ready-made
 * controls, or else the lane route. Most branches come down to a point to steer at and a wanted
 * speed, both handed to steer_to_point. The state is only read, so the route cursor and lateral
 * offset must already be up to date.
 */
#include "brenvik/game/traffic/physical/drive_input.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/brenvik/route_geometry.hpp"
#include "brenvik/game/traffic/drive/car_controls.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::game::traffic {
namespace {

// The point a physical car steers at: max(0.8 |g| + 4, 5) m ahead.
float look_ahead(float forward_speed) { return core::fmax(0.8f * std::fabs(forward_speed) + 4.0f, 5.0f); }

// The lane point `look` ahead, moved sideways by the car's lateral offset along its plus side.
Vec3 lane_target(const TrafficCar& car, const RoadGraph& graph, float look) {
  const SegmentPlace p = car_route_point(car, graph, look);
  const float len = std::hypot(p.direction.x, p.direction.z);
  // Without a horizontal direction there is no side to offset towards, and dividing by len would
  // give NaN.
  if (!(len > 0)) return p.point;
  // The plus side is the direction turned a quarter: heading +z, a positive lateral moves the
  // point towards +x.
  return p.point + Vec3{p.direction.z / len, 0, -p.direction.x / len} * car.lateral;
}

DriveInput follow_points(const TrafficState& state, const TrafficCar& car, const order::Route& route,
                         const VehicleState& body, float command, float accel, float g) {
  const Vec3 origin = body_origin(body);
  const RoutePosition at = route_locate(route.points, car.route_cursor, origin);
  const Vec3 target = route_point_after(route.points, at.piece, at.fraction, look_ahead(g)).point;
  if (const auto* guide = std::get_if<PlanGuide>(&route.guide)) {
    const RoutePlan& plan = guide->plan();
    // Under a plan the first match wins: explicit controls, then a manoeuvre, then the plan's own
    // target. The route point found above is not used.
    if (plan.controls) return *plan.controls;
    if (auto manoeuvre = manoeuvre_controls(plan, body, accel)) return *manoeuvre;
    return steer_to_point(body, {plan.target.x, origin.y, plan.target.z}, plan.target_speed, accel);
  }
  const auto& profile = std::get<SpeedProfile>(route.guide).speeds;
  const float cruise = state.models[car.model].cruise_speed;
  // A profile shorter than the route falls back to the model's cruise speed.
  const float c = car.route_cursor < profile.size() ? profile[car.route_cursor] : cruise;
  // The speed that 0.6 s of the command would lead to. At g = 10 and command = -5 it is 7, so a
  // profile speed of 12 is cut to 7; commands of -1 or above leave the profile speed alone.
  const float reach = core::fmax(0.6f * command + core::fmax(g, 0.0f), 0.0f);
  return steer_to_point(body, target, command < -1 ? core::fmin(c, reach) : c, accel);
}

DriveInput pursue(const TrafficState& state, const TrafficCar& car, const order::Pursue& order,
                  const VehicleState& body, float accel, float g, const TrafficStepInput& input) {
  const RoadGraph& graph = *state.road_graph;
  const float cruise = state.models[car.model].cruise_speed;
  // The pursuit's top speed, lowered to the cap its caller set beside the point.
  const float top = car.pursuit_speed ? core::fmin(3 * cruise, core::fmax(*car.pursuit_speed, 0.0f)) : 3 * cruise;
  const Vec3 origin = body_origin(body);
  // A pursuer away from its target keeps to the middle of its route: no sideways offset.
  const Vec3 route_ahead = car_route_point(car, graph, look_ahead(g)).point;
  if (car.pursuit_point) {
    // The police's waypoint is driven at the pursuit's top speed or its cap.
    const Vec3 p = *car.pursuit_point;
    // Under 35 m the car steers straight at the point; beyond that it follows its lane route
    // towards it.
    if (length(p - origin) < 35.0f) return steer_to_point(body, p, top, accel);
    return steer_to_point(body, route_ahead, top, accel);
  }
  const auto target = pursuit_target_state(state, order.target, chase_target(input));
  if (!target) return steer_to_point(body, route_ahead, core::fmin(2.2f * cruise, top), accel);
  const float f = length(target->position - origin);
  const float speed = length(target->velocity);
  const bool position = std::holds_alternative<pursuit::Position>(order.target);
  // At 20 m from a target moving at 10 this is 48.96 + 10 + 12.24 = 71.2; the floor of 24.48
  // applies close to a slow target.
  const float catch_up = core::fmax(2.448f * f + speed + 12.24f, 24.48f);
  if (f < 35.0f) {
    float wanted = 0;
    if (position) {
      // A fixed position is approached ever more slowly: 6.12 at 10 m, 0 on arrival.
      wanted = 0.612f * f;
    } else if (std::holds_alternative<pursuit::Offset>(order.target)) {
      const float ahead = dot(target->position - origin, body_forward(body));
      // Matches the target's speed with a bounded correction. At a target speed of 15, a place 10
      // m ahead gives 19, and one 20 m behind gives 12, as -8 is clamped to -3.
      wanted = core::fmax(0.0f, core::fclamp(0.4f * ahead, -3.0f, 6.0f) + speed);
    } else {
      wanted = 0.612f * f + catch_up;
    }
    // Aims where the target will be in 0.4 s at its present velocity.
    return steer_to_point(body, target->position + target->velocity * 0.4f, core::fmin(wanted, top), accel);
  }
  const float wanted = 0.612f * f + (position ? 0.0f : catch_up);
  return steer_to_point(body, route_ahead, core::fmin(wanted, top), accel);
}

}  // namespace

// An empty result means no manoeuvre is under way and the caller should steer by the plan's
// target.
std::optional<DriveInput> manoeuvre_controls(const RoutePlan& plan, const VehicleState& body, float accel) {
  const Vec3 origin = body_origin(body);
  if (const auto* turn = std::get_if<manoeuvre::Turn>(&plan.manoeuvre)) {
    if (turn->reverse) {
      const float forward_speed = dot(body.velocity, body_forward(body));
      // The 0.7 is held until the car backs at 2.5 m/s, then drops to 0, which limits the
      // reversing speed.
      return DriveInput{0, forward_speed > -2.5f ? 0.7f : 0.0f, -turn->steer, 0, 0};
    }
    DriveInput in = steer_to_point(body, {plan.target.x, plan.target.y, plan.target.z}, 2.5f, accel);
    // steer_to_point is used here for its speed control only; its steering is replaced by the
    // turn's own.
    in.steer = -turn->steer;
    return in;
  }
  if (std::holds_alternative<manoeuvre::PushThrough>(plan.manoeuvre))
    return steer_to_point(body, {plan.target.x, origin.y, plan.target.z}, 7.0f, accel);
  return std::nullopt;
}

DriveInput drive_input_for_car(const TrafficState& state, std::size_t index, float command, float max_accel,
                               const TrafficStepInput& input) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  const TrafficCar& car = state.cars[index];
  const auto* b = std::get_if<Body>(&car.motion);
  if (b == nullptr) return {};
  const VehicleState& body = *b->state;
  const float g = dot(body.velocity, body_forward(body));
  // Tested before the order is looked at, so a hit pause also overrides pursuits and ready-made
  // controls.
  if (std::holds_alternative<order::Halt>(car.order) || car.hit_pause) return stop_input(body);
  if (const auto* route = std::get_if<order::Route>(&car.order)) {
    // One point makes no piece for route_locate to work on.
    if (route->points.size() < 2) return stop_input(body);
    return follow_points(state, car, *route, body, command, max_accel, g);
  }
  if (const auto* pursue_order = std::get_if<order::Pursue>(&car.order))
    return pursue(state, car, *pursue_order, body, max_accel, g, input);
  if (const auto* controls = std::get_if<order::Controls>(&car.order)) return controls->input;
  // At g = 10 a command of 2 asks for 11.2, and one of -20 is held at 0 rather than asking for
  // reverse.
  const float speed = core::fmax(0.6f * command + core::fmax(g, 0.0f), 0.0f);
  return steer_to_point(body, lane_target(car, *state.road_graph, look_ahead(g)), speed, max_accel);
}

}  // namespace brenvik::game::traffic
