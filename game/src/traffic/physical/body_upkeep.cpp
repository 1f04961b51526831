/*
 * Brings a traffic car's own state back in line with its rigid body after a physics step.
 * after_body_step first takes the recorded impact out of the body, then refreshes speed, timers
 * and lateral offset, then the hit pause, the route progress and the lane route, and the stuck
 * timers last. The order matters because later steps read what earlier ones wrote: count_stuck
 * looks at the hit pause and at an order that may just have become Halt. Cars whose motion is not
 * a Body are left untouched.
 */
#include "brenvik/game/traffic/physical/body_upkeep.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/brenvik/route_geometry.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"

namespace brenvik::game::traffic {
namespace {

// The timers here advance by this fixed amount, so they hold seconds only if after_body_step runs
// once per 1/120 s step.
constexpr float dt = 1.0f / 120.0f;

// Null unless the order is a Route guided by a PlanGuide. The pointer is reached through
// car.order, so fetch it again once the order has been replaced.
RoutePlan* plan_of(TrafficCar& car) {
  auto* route = std::get_if<order::Route>(&car.order);
  if (route == nullptr) return nullptr;
  auto* guide = std::get_if<PlanGuide>(&route->guide);
  return guide ? &guide->plan() : nullptr;
}

void record_impact(TrafficState& state, TrafficCar& car, VehicleState& body) {
  if (!body.impact_recorded) return;
  // Clearing the flag makes each recorded impact count once.
  body.impact_recorded = 0;
  car.since_impact = 0;
  const ImpactRecord& impact = body.impact;
  if (RoutePlan* plan = plan_of(car)) {
    plan->hit_recent = true;
    plan->hit_point = impact.point;
    plan->since_hit = 0;
    const HitMark mark{impact.point.x, impact.point.y, impact.point.z, 0};
    bool placed = false;
    // A mark less than 1 m away horizontally is overwritten, so repeated hits at one spot do not
    // push older places out of the list. Height is ignored: offsets of 0.6 in x and 0.6 in z give
    // 0.85 m and count as the same spot.
    for (HitMark& m : plan->hit_marks)
      if (std::hypot(m.x - mark.x, m.z - mark.z) < 1.0f) {
        m = mark;
        placed = true;
        break;
      }
    if (!placed) {
      if (plan->hit_marks.size() >= max_hit_marks) plan->hit_marks.erase(plan->hit_marks.begin());
      plan->hit_marks.push_back(mark);
    }
  }
  if (state.impacts.size() >= max_impacts) state.impacts.erase(state.impacts.begin());
  state.impacts.push_back(impact);
}

void end_hit_pause(TrafficState& state, TrafficCar& car) {
  if (!car.hit_pause) return;
  *car.hit_pause -= dt;
  if (*car.hit_pause > 0) return;
  car.hit_pause.reset();
  // The random draw happens only when an ambient car's pause runs out; moving it would shift the
  // sequence for every other user of state.rng.
  if (car.mode != mode_ambient) return;
  // One in four: bits 32 and 33 of the output both clear.
  if (((state.rng.next() >> 32) & 3) == 0) {
    car.order = order::Roam{};
    car.speed_factor = 1.0f;
  }
}

void follow_point_route(TrafficCar& car, const Vec3& origin) {
  auto* route = std::get_if<order::Route>(&car.order);
  if (route == nullptr) return;
  bool finished = true;
  if (route->points.size() > 1) {
    const RoutePosition at = route_locate(route->points, car.route_cursor, origin);
    car.route_cursor = at.piece;
    // A route of n points has n - 1 pieces, the last being n - 2: with 5 points, piece 3 satisfies
    // 3 + 2 == 5. A route of fewer than two points counts as finished at once.
    finished = at.piece + 2 == route->points.size() && at.fraction >= 1.0f;
  }
  if (!finished) return;
  // A restarted plan keeps its Route order and only changes state; otherwise Halt replaces the
  // order.
  if (RoutePlan* plan = plan_of(car); plan != nullptr && plan->restarted) {
    plan->state = 3;
  } else {
    car.order = order::Halt{};
  }
}

void keep_lanes_under(const RoadGraph& graph, TrafficCar& car, const Vec3& origin) {
  if (car.route.empty()) index_out_of_bounds("lane route", 0, 0);
  const auto segment = [&](SegmentId id) -> const RoadSegment& {
    if (id >= graph.segments.size()) index_out_of_bounds("road segment", id, graph.segments.size());
    return graph.segments[id];
  };
  const Projection p0 = segment_project(segment(car.route[0]), origin);
  float d = p0.distance;
  car.s = p0.along;
  if (car.route.size() > 1) {
    const Projection p1 = segment_project(segment(car.route[1]), origin);
    // Moves on by at most one segment a step, and only once the car is more than 0.2 along the
    // next one, so being nearer to its very start is not enough.
    if (p0.distance > p1.distance && p1.along > 0.2f) {
      car.route.erase(car.route.begin());
      car.committed = 0;
      car.s = p1.along;
      d = p1.distance;
    }
  }
  // Within 6 m the route stands, and a NaN distance also leaves here. Further off, the whole route
  // is swapped for one segment, if that scores below d: with d = 9, a score of 4 replaces it.
  if (!(d > 6.0f)) return;
  const auto nearest = nearest_segment(graph, origin, 12.0f);
  if (nearest && nearest->score < d) {
    car.route = {nearest->id};
    car.s = nearest->along;
    car.committed = 0;
  }
}

void count_stuck(TrafficCar& car, float g) {
  const bool halted = std::holds_alternative<order::Halt>(car.order);
  if (std::fabs(g) >= 0.3f || halted || car.hit_pause) {
    car.stuck_time = 0;
  } else {
    car.stuck_time += dt;
  }
  // The timer keeps its value when neither branch applies, for example at low speed with a low
  // target speed and no block.
  if (RoutePlan* plan = plan_of(car)) {
    if (g > 4.0f || plan->controls) {
      plan->recover_timer = 0;
    } else if (plan->target_speed > 1.0f || plan->blocked) {
      plan->recover_timer += dt;
    }
  }
}

}  // namespace

void after_body_step(TrafficState& state, std::size_t index) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  TrafficCar& car = state.cars[index];
  auto* b = std::get_if<Body>(&car.motion);
  if (b == nullptr) return;
  VehicleState& body = *b->state;
  record_impact(state, car, body);

  const float g = dot(body.velocity, body_forward(body));
  // Reversing reads as 0 in car.v, while count_stuck gets the signed g: at -3 m/s the car has v =
  // 0 but is not stuck.
  car.v = core::fmax(g, 0.0f);
  car.since_hit += dt;
  car.since_impact += dt;

  if (goal_active(car.lane_shift)) {
    // The limit passed grows with speed: 0 when standing, 0.6 at 2 m/s, 1.2 from 4 m/s up.
    approach_lateral(car, car.lane_shift.target * 1.8f, core::fmin(0.3f * car.v, 1.2f), dt);
  } else {
    car.lateral_speed = 0;
    // With no shift active the offset shrinks by 1/240 a step, or 0.5 a second, and snaps to zero
    // within one step's reach so it cannot swing around it.
    car.lateral = std::fabs(car.lateral) <= 1.0f / 240 ? 0.0f : car.lateral - std::copysign(1.0f / 240, car.lateral);
  }

  end_hit_pause(state, car);
  const Vec3 origin = body_origin(body);
  follow_point_route(car, origin);
  if (state.road_graph) keep_lanes_under(*state.road_graph, car, origin);
  count_stuck(car, g);

  // The y of the rotated up axis is the cosine of the tilt, so 0.3 means leaning over by more than
  // about 72 degrees.
  const bool overturned = rotate(body.orientation, {0, 1, 0}).y < 0.3f;
  if (overturned || (car.stuck_time > 12.0f && plan_of(car) == nullptr)) car.order = order::Halt{};
}

}  // namespace brenvik::game::traffic
