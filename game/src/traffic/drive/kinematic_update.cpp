/*
 * Advances one traffic car by a fixed time step. The commanded acceleration is smoothed for cars
 * with axle motion, then becomes speed, distance along the route, a sideways offset and finally a
 * pose. The sideways part has one source per step: a swerve record if the car has one, otherwise
 * an active shift goal, otherwise the wander. The pose comes last because it reads the position
 * and offset that the earlier steps wrote. A car on a manoeuvre track leaves this path early and
 * is moved by the track alone.
 */
#include "brenvik/game/traffic/drive/kinematic_update.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float dt = drive_step_seconds;

bool free_driving(const DrivingOrder& order) {
  return std::holds_alternative<order::None>(order) || std::holds_alternative<order::DriveTo>(order);
}

// The command as the driver applies it: no creeping off from a stand, a reaction time before a
// standing car pulls away, and a lag of 0.15 s for hard braking, 0.45 s when speeding up and 0.3 s
// when slowing.
float smoothed_command(TrafficCar& car, core::XorShift64Star& rng, float a) {
  const bool shifting = goal_active(car.lane_shift);
  if (free_driving(car.order) && !car.hit_pause) {
    if (car.v < 0.1f) {
      if (a < 0.35f) {
        a = core::fmin(a, 0.0f);
        // Drawn once while the car stands without a command to go, and kept until it is used up. A
        // draw of 0.5 gives 0.775 s.
        if (!shifting && car.launch_wait <= 0) car.launch_wait = 0.45f + rng.uniform() * 0.65000004f;
      } else if (!shifting && car.launch_wait > 0) {
        // The wait runs down only while the command asks to pull away, so time spent standing in a
        // queue does not use it up.
        car.launch_wait -= dt;
        a = 0;
      }
    } else if (shifting) {
      car.launch_wait = 0;
    }
  } else {
    if (car.v < 0.1f && a < 0.35f) a = core::fmin(a, 0.0f);
    if (car.v >= 0.1f) car.launch_wait = 0;
  }
  // Without this, braking left in the filter would hold a stopped car back after the command to
  // go.
  if (car.v <= 0) car.accel_filtered = core::fmax(car.accel_filtered, 0.0f);
  // The share of the gap closed in each step: 1/18 at 120 steps a second makes the 0.15 s lag.
  const float k = a < -5 ? 1.0f / 18 : (a > car.accel_filtered ? 1.0f / 54 : 1.0f / 36);
  car.accel_filtered += (a - car.accel_filtered) * k;
  return car.accel_filtered;
}

// A lateral goal's approach, the wander otherwise. Both wanders return at once while a goal is
// active.
void lateral_goals_and_wander(TrafficState& state, TrafficCar& car, const RoadGraph& graph, const TrafficModel& model,
                              float ds) {
  // The first active goal wins. The sideways speed is limited to 0.3 of the road speed and 1.2
  // m/s, reached at 4 m/s, so a standing car does not slide. The side shift is the exception: its
  // floor of dt still allows 0.3 m/s at a stand.
  if (goal_active(car.lane_shift))
    approach_lateral(car, car.lane_shift.target * 1.8f, core::fmin(ds * 0.3f / dt, 1.2f), dt);
  else if (goal_active(car.side_shift))
    approach_lateral(car, car.side_shift.target * 1.8f, core::fmin(core::fmax(ds, dt) * 0.3f / dt, 1.2f), dt);
  else if (goal_active(car.offset_shift))
    approach_lateral(car, car.offset_shift.target, core::fmin(ds * 0.3f / dt, 1.2f), dt);
  const RoadSegment& current = segment_at(graph, car.route.front());
  const bool ambient = car.mode == mode_ambient;
  if (current.speed_limit > 0) {
    const float width = model.max_x - model.min_x;
    // Half of what the gap leaves beside the car after a 0.3 m margin: a gap of 3.5 m and a width
    // of 1.9 m give 0.65 m.
    const float plus_room = core::fmax((current.plus_gap - width - 0.3f) * 0.5f, 0.0f);
    const float minus_room = core::fmax((current.minus_gap - width - 0.3f) * 0.5f, 0.0f);
    wander_in_lane(car, state.rng, ds, ambient, car.v, plus_room, minus_room);
  } else {
    lane_wander(car, state.rng, ds, ambient);
  }
}

}  // namespace

// Moves the car one step along its swerve and returns true once it is back near the lane centre
// and the record can go.
bool swerve_sideways(TrafficCar& car, const SwerveRecord& record) {
  float y = car.lateral;
  float w = car.lateral_speed;
  // Until the delay has passed, the car keeps whatever sideways drift it had.
  if (record.delay > record.age) {
    y += w / 120;
  } else {
    // Once the hold is used up the goal becomes the lane centre, so the same code steers back.
    const float goal = record.hold > 0 ? record.target : 0.0f;
    const float g = goal - y;
    const float limit = core::fmin(0.3f * car.v, 3.0f);
    // The speed from which 4 m/s^2 of lateral deceleration in steps of 1/120 s stops at the goal.
    const float stopping = (std::sqrt(2 * std::fabs(g) * 3600 + 0.25f) - 0.5f) / 30;
    const float wanted = std::copysign(core::fmin(limit, stopping), g);
    w += core::fclamp(wanted - w, -1.0f / 30, 1.0f / 30);
    w = core::fclamp(w, -3.0f, 3.0f);
    if (std::fabs(g) <= std::fabs(w) / 120)
      y += g;
    else
      y += w / 120;
  }
  car.lateral = y;
  car.lateral_speed = w;
  // Both offset and speed must be small, or a car crossing the centre quickly would end its swerve
  // there.
  if (!(record.hold > 0) && std::fabs(y) < 0.05f && std::fabs(w) < 0.05f) {
    car.lateral_speed = 0;
    // Wandering resumes from the present offset, so the handover causes no sideways jump.
    car.wander_target = y;
    car.wander_left = 10.0f;
    return true;
  }
  return false;
}

void kinematic_update(TrafficState& state, std::size_t index, float accel, bool axle_motion) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  TrafficCar& car = state.cars[index];
  if (car.reserved != 0 || car.held != 0 || is_body(car)) return;
  if (car.model >= state.models.size()) index_out_of_bounds("traffic model", car.model, state.models.size());
  const TrafficModel& model = state.models[car.model];
  const RoadGraph& graph = *state.road_graph;
  const CarAxles axles = car_axles(model);
  if (car.track) {
    follow_track(car, graph, axles, dt);
    return;
  }
  float a = accel;
  if (axle_motion) a = smoothed_command(car, state.rng, a);
  car.brake_lights = a < -0.5f ? 1 : 0;
  // Speed is updated before the distance and stops at zero, so braking never drives the car
  // backwards.
  car.v = core::fmax(car.v + a * dt, 0.0f);
  const float ds = car.v * dt;
  if (!advance_on_route(car, graph, ds)) car.v = 0;
  if (state.lane_logic != 0) lane_change_offset(car, graph, axles.front, ds, dt);

  const auto swerve = std::find_if(state.swerving.begin(), state.swerving.end(),
                                   [&](const SwerveRecord& r) { return r.car == car.id; });
  if (swerve != state.swerving.end()) {
    // The iterator is invalid after the erase and is not used again.
    if (swerve_sideways(car, *swerve)) state.swerving.erase(swerve);
  } else {
    lateral_goals_and_wander(state, car, graph, model, ds);
  }
  move_car_on_lane(car, graph, axles, ds, a, dt, axle_motion);
}

}  // namespace brenvik::game::traffic
