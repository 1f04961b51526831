#include "brenvik/game/traffic/drive_cars/drive_cars.hpp"

#include <algorithm>
#include <chrono>
#include <vector>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/brenviks/flee_phases.hpp"
#include "brenvik/game/traffic/decide/ground_check.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/decide_car.hpp"
#include "brenvik/game/traffic/drive/extend_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/drive/kinematic_update.hpp"
#include "brenvik/game/traffic/drive/lane_change.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/drive/speed_command.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/car_hash.hpp"
#include "brenvik/game/traffic/physical/body_upkeep.hpp"
#include "brenvik/game/traffic/physical/car_boxes.hpp"
#include "brenvik/game/traffic/physical/contact_passes.hpp"
#include "brenvik/game/traffic/physical/drive_input.hpp"
#include "brenvik/game/traffic/riders/rider_step.hpp"
#include "brenvik/game/traffic/swerve/swerve.hpp"
#include "brenvik/game/vehicle/sim/rest_pose.hpp"
#include "brenvik/game/vehicle/sim/vehicle_step.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float dt = drive_step_seconds;

using Clock = std::chrono::steady_clock;

// Adds the seconds since `mark` to `slot` and moves the mark on, when timing.
void lap(DrivePhaseTimes* times, double DrivePhaseTimes::*slot, Clock::time_point& mark) {
  if (times == nullptr) return;
  const auto now = Clock::now();
  times->*slot += std::chrono::duration<double>(now - mark).count();
  mark = now;
}

VehicleState* body_of(TrafficCar& car) {
  auto* body = std::get_if<Body>(&car.motion);
  return body ? body->state.get() : nullptr;
}

const RoadSegment& segment(const RoadGraph& g, SegmentId id) {
  if (id >= g.segments.size()) index_out_of_bounds("road segment", id, g.segments.size());
  return g.segments[id];
}

// Route planning towards a pursued car or point or a drive-to point, every 2 s (0.5 s after a
// failed search).
void plan_towards_target(TrafficState& state, TrafficCar& car, const std::optional<TargetState>& chase) {
  std::optional<Vec3> target;
  if (const auto* pursue = std::get_if<order::Pursue>(&car.order)) {
    if (const auto t = pursuit_target_state(state, pursue->target, chase)) target = t->position;
  } else if (const auto* to = std::get_if<order::DriveTo>(&car.order)) {
    target = Vec3{to->x, to->y, to->z};
  }
  if (!target) {
    car.replan_timer = 0;
    car.stop_at.reset();
    return;
  }
  car.replan_timer -= dt;
  if (car.replan_timer > 0) return;
  car.replan_timer = 2.0f;
  const RoadGraph& g = *state.road_graph;
  const auto goal = nearest_segment(g, *target, 40.0f);
  if (!goal) return;
  if (car.route.empty()) index_out_of_bounds("lane route", 0, 0);
  auto route = plan_route(g, car.route[0], car.s, goal->id, state.restricted_ok.contains(car.id));
  if (!route || route->empty()) {
    car.replan_timer = 0.5f;
    return;
  }
  if (car.committed) {
    const bool old_on = car.route.size() >= 2, new_on = route->size() >= 2;
    if (old_on != new_on || (old_on && (*route)[1] != car.route[1])) car.committed = 0;
  }
  car.route = std::move(*route);
  car.stop_at = goal->along;
}

bool pursues_a_car(const TrafficCar& car) {
  const auto* p = std::get_if<order::Pursue>(&car.order);
  return p != nullptr && std::holds_alternative<pursuit::Car>(p->target);
}

// The input of a physical car that is neither reserved nor held, or none when a fleeing car
// stands over ground that is not loaded.
std::optional<DriveInput> body_input(TrafficState& state, std::size_t i, float command, const TrafficStepInput& input) {
  TrafficCar& car = state.cars[i];
  car.brake_lights = command < -0.5f;
  const DriveInput in = drive_input_for_car(state, i, command, state.models.at(car.model).max_accel, input);
  if (is_fleeing(car) && !ground_check(*input.world, body_origin(*body_of(car)))) return std::nullopt;
  return in;
}

// A body that turned non-finite in its step is put back by the vehicle step, but what the step
// recorded on the way may carry NaN: such records never reach the traffic's lists.
void drop_non_finite_records(VehicleState& body) {
  std::erase_if(body.object_hits, [](const ObjectHit& h) {
    return !finite(h.point) || !finite(h.velocity) || !finite(h.push);
  });
  const ImpactRecord& impact = body.impact;
  if (body.impact_recorded && !(finite(impact.point) && finite(impact.normal) && finite(impact.point_velocity) &&
                                std::isfinite(impact.closing_speed)))
    body.impact_recorded = 0;
}

void step_reserved(TrafficState& state, TrafficCar& car, std::size_t i, const TrafficStepInput& input) {
  if (!car.wake || !(*car.wake > state.clock)) return;
  VehicleState* body = body_of(car);
  if (body == nullptr) return;
  vehicle_step(*body, *input.world, drive_input_for_car(state, i, 0, 0, input), dt);
  body->object_hits.clear();
  body->contact_flags = 0;
}

// A halted car that no one holds or reserves, of any mode, whose body has stood still
// for a quarter of a second sleeps: its vehicle step would only hold it on its springs. A contact
// or push that gives it speed wakes it.
constexpr std::uint32_t sleep_after_steps = 30;

bool may_sleep(const TrafficCar& car) {
  return std::holds_alternative<order::Halt>(car.order) && car.reserved == 0 && car.held == 0;
}

// A halted car that may sleep whose body stands still this step.
bool stands_still(TrafficCar& car) {
  const VehicleState* body = body_of(car);
  return body != nullptr && may_sleep(car) && body_still(*body);
}

bool sleeps(TrafficCar& car) {
  if (!stands_still(car)) {
    car.still_steps = 0;
    return false;
  }
  return car.still_steps >= sleep_after_steps;
}

// A new halted body goes straight to its rest on the ground under it, asleep; one that finds no
// ground there, or may not sleep, is stepped.
void settle_new_body(TrafficCar& car, const FrameCollision& world) {
  car.unsettled = 0;
  VehicleState* body = body_of(car);
  if (body != nullptr && may_sleep(car) && body_still(*body) && settle_on_springs(*body, world)) car.still_steps = sleep_after_steps;
}

void count_still_steps(TrafficCar& car) { car.still_steps = stands_still(car) ? car.still_steps + 1 : 0; }

void motion(TrafficState& state, const TrafficStepInput& input, DriveScratch& w, CarExecutor& executor) {
  const bool axle_motion = state.settings.axle_motion != 0;
  const bool can_step = input.world != nullptr;
  std::size_t bodies = 0;
  bool chase_of_car = false;
  if (can_step) {
    // A flood of new parked cars is settled side by side, as the bodies are stepped.
    std::vector<std::size_t> unsettled;
    for (std::size_t i = 0; i < state.cars.size(); ++i)
      if (state.cars[i].unsettled) unsettled.push_back(i);
    const FrameCollision& world = *input.world;
    const auto settle = [&](std::size_t k) { settle_new_body(state.cars[unsettled[k]], world); };
    if (unsettled.size() >= 4) {
      executor.for_each(unsettled.size(), settle);
    } else {
      for (std::size_t k = 0; k < unsettled.size(); ++k) settle(k);
    }
  }
  w.asleep.resize(state.cars.size());
  for (std::size_t i = 0; i < state.cars.size(); ++i) w.asleep[i] = sleeps(state.cars[i]);
  for (std::size_t i = 0; i < state.cars.size(); ++i)
    if (const TrafficCar& car = state.cars[i]; is_body(car) && !w.asleep[i]) {
      ++bodies;
      chase_of_car = chase_of_car || pursues_a_car(car);
    }
  const bool parallel = can_step && bodies >= 4 && !chase_of_car;
  if (parallel) {
    w.inputs.assign(state.cars.size(), std::nullopt);
    std::vector<std::size_t> jobs;
    for (std::size_t i = 0; i < state.cars.size(); ++i) {
      const TrafficCar& car = state.cars[i];
      if (!is_body(car) || car.reserved || car.held || w.asleep[i]) continue;
      w.inputs[i] = body_input(state, i, w.commands[i], input);
      if (w.inputs[i]) jobs.push_back(i);
    }
    const FrameCollision& world = *input.world;
    executor.for_each(jobs.size(), [&](std::size_t k) {
      const std::size_t i = jobs[k];
      vehicle_step(*body_of(state.cars[i]), world, *w.inputs[i], dt);
    });
  }
  for (std::size_t i = 0; i < state.cars.size(); ++i) {
    TrafficCar& car = state.cars[i];
    if (car.reserved) {
      if (can_step) step_reserved(state, car, i, input);
      continue;
    }
    if (car.held) continue;
    if (!is_body(car)) {
      kinematic_update(state, i, w.commands[i], axle_motion);
      continue;
    }
    if (w.asleep[i]) continue;
    if (parallel) {
      if (!w.inputs[i]) continue;
    } else {
      if (!can_step) continue;
      const auto in = body_input(state, i, w.commands[i], input);
      if (!in) continue;
      vehicle_step(*body_of(car), *input.world, *in, dt);
    }
    drop_non_finite_records(*body_of(car));
    drain_car_contacts(state, i);
    after_body_step(state, i);
    count_still_steps(car);
  }
}

void contacts(TrafficState& state, const TrafficStepInput& input) {
  // Emptied here too: the articulated step is skipped without bodies or a world, and the events of
  // an earlier step would otherwise stay (and grow under the car contacts without a world).
  state.articulated.events.clear();
  if (!state.articulated.bodies.empty() && input.world != nullptr) articulated_step(state.articulated, *input.world, dt);
  if (input.player_car != nullptr) player_car_contacts(state, *input.player_car);
  articulated_car_contacts(state);
  traffic_car_contacts(state);
}

void riders_run_over(TrafficState& state, const TrafficStepInput& input, DriveScratch& w) {
  if (state.riders.empty()) return;
  rider_hit_obstacles(state, w.hit_obstacles);
  rider_hits(state, w.hit_obstacles, input.player_car, w.rider_hits);
  const RiderHitObstacles& o = w.hit_obstacles;
  for (const RiderHit& hit : w.rider_hits) {
    for (std::size_t k = 0; k < state.riders.size(); ++k)
      if (state.riders[k].id == hit.rider) {
        if (k + 1 != state.riders.size()) state.riders[k] = std::move(state.riders.back());
        state.riders.pop_back();
        state.released_riders.push_back(hit.rider);
        break;
      }
    if (hit.obstacle_kind == 0) {
      state.events.push_back({0, event::RiderHitByPlayer{hit}});
    } else if (hit.obstacle_index < o.car_count) {
      state.events.push_back({state.cars[hit.obstacle_index].id.value, event::RiderHitByCar{hit}});
    } else {
      state.events.push_back({o.part_keys[hit.obstacle_index - o.car_count], event::RiderHitByBody{hit}});
    }
  }
  // The car states go back to the state for its other readers.
  w.hit_obstacles.entries.resize(o.car_count);
  state.car_states.swap(w.hit_obstacles.entries);
}

Vec3 plus_normal(Vec3 d) {
  const float len = std::hypot(d.x, d.z);
  if (!(len > 0)) return {1, 0, 0};
  return {d.z / len, 0, -d.x / len};
}

// A settled physical car upright, aligned and on its lane drives kinematically again.
void return_to_lane(TrafficState& state, TrafficCar& car) {
  VehicleState* body = body_of(car);
  if (body == nullptr || car.hit_pause || car.since_hit < 3.0f) return;
  if (!std::holds_alternative<order::None>(car.order) && !std::holds_alternative<order::DriveTo>(car.order)) return;
  const RoadGraph& g = *state.road_graph;
  if (car.route.empty()) index_out_of_bounds("lane route", 0, 0);
  const SegmentPlace lane = segment_point_at(g, car.route[0], car.s);
  const Vec3 f = body_forward(*body);
  const Vec3 up = rotate(body->orientation, {0, 1, 0});
  const Vec3 o = body_origin(*body);
  const Vec3 n = plus_normal(lane.direction);
  const float side = dot(n, o - lane.point);
  if (!(dot(f, lane.direction) > 0.978f && std::fabs(side) < 0.8f && up.y > 0.95f && std::fabs(o.y - lane.point.y) < 0.6f))
    return;
  car.v = core::fmax(dot(body->velocity, f), 0.0f);
  car.accel_filtered = 0;
  car.wander_target = 0;
  car.nudge = 0;
  car.nudge_rate = 0;
  KinematicPose pose;
  pose.rotation = pose.prev_rotation = body->orientation;
  pose.position = pose.prev_position = o;
  if (state.settings.axle_motion != 1) {
    car.lateral = core::fclamp(side, -1.1f, 1.1f);
    car.motion = LanePoint{pose};
    return;
  }
  const CarAxles axles = car_axles(state.models.at(car.model));
  const SegmentPlace front = car_lane_point(car, g, axles.front);
  const Vec3 front_axle = o + f * axles.front;
  car.lateral = core::fclamp(dot(plus_normal(front.direction), front_axle - front.point), -1.1f, 1.1f);
  car.motion = AxleTrack{pose, front_axle, o + f * axles.rear};
}

// The car's speed, asked for only where it matters: a kinematic car's takes its forward axis.
float speed_of(const TrafficCar& car) { return length(car_velocity(car)); }

bool hazard_goes_off(const TrafficCar& car) {
  if (!is_body(car)) return true;
  const bool halted = std::holds_alternative<order::Halt>(car.order);
  return (speed_of(car) > 4.0f && std::holds_alternative<order::Roam>(car.order)) || car.mode == mode_placed ||
         (halted && (car.mode == mode_police || (car.mode == mode_mission && !car.released)));
}

std::uint8_t indicator_side(const TrafficState& state, const TrafficCar& car, TurnSignals& signals) {
  const RoadGraph& g = *state.road_graph;
  if (goal_active(car.lane_shift)) return car.lane_shift.target > 0 ? 1 : 2;
  if (car.track) return car.track->turns_plus ? 1 : 2;
  if (std::fabs(car.nudge) > 0.5f) return car.nudge < 0 ? 1 : 2;
  if (car.lane_candidate.kind != LaneCandidate::none) {
    const auto plus = car.route.empty() ? std::nullopt : segment(g, car.route[0]).plus_neighbour;
    return plus && *plus == car.lane_candidate.target ? 1 : 2;
  }
  const SignalAhead ahead = signals.first(state.road_graph, car.route, car.s);
  return ahead.signal != 0 && ahead.farthest > 30 ? ahead.at_speed(speed_of(car)) : ahead.signal;
}

void lights(TrafficState& state, TrafficCar& car, TurnSignals& signals) {
  if (!car.reserved) {
    const bool lane_order = std::holds_alternative<order::None>(car.order) || std::holds_alternative<order::DriveTo>(car.order);
    if (car.lights == 3) {
      if (hazard_goes_off(car)) car.lights = 0;
    } else if (is_body(car) && car.mode == mode_ambient && car.hit_pause && speed_of(car) < 0.3f) {
      car.lights = 3;
      car.blink_phase = -static_cast<float>(lowbias32(car.id.value ^ 0x27D4EB2Fu) & 0xFF) / 100.0f;
    } else if (!lane_order || state.settings.level_mode == 0 || car.hit_pause || car.mode == mode_placed) {
      car.lights = 0;
    } else {
      const std::uint8_t side = indicator_side(state, car, signals);
      if (car.lights == 0) car.blink_phase = 0;
      car.lights = side;
    }
  }
  car.blink_phase += dt;
  if (car.blink_phase > car.blink_period) car.blink_phase -= car.blink_period;
}

constexpr std::size_t speed_chunk = 8;  // cars looked ahead for by one task

// The speed pass of a crowded step in two phases. The look ahead of each car (its acceleration
// command and obstacle stage) reads the step's lists and the other cars' places, speeds, lanes,
// orders and lane candidates, none of which a decision writes: a decision changes only its own
// car's commitment, waiting and goals and route beyond its first entry, the junction marks, the
// stall list, the events and the generator, and the look ahead changes only its own car's
// commitment, which no other car's look ahead reads. So the look aheads run in chunks on the
// executor, each chunk with its own scratch, and the decisions follow in car order as in the
// one-loop pass: the commands are the same to the bit.
void speed_pass_split(TrafficState& s, const TrafficStepInput& input, DriveScratch& w, const CarLookup& lookup,
                      SegmentCars by_segment, CarExecutor& executor) {
  const std::size_t n = s.cars.size();
  const std::size_t chunks = (n + speed_chunk - 1) / speed_chunk;
  w.speeds.assign(n, SpeedCommand{});
  w.reports.assign(n, LaneReport{});
  if (w.chunk_scratch.size() < chunks) w.chunk_scratch.resize(chunks);
  executor.for_each(chunks, [&](std::size_t k) {
    ObstacleScratch& scratch = w.chunk_scratch[k];
    for (std::size_t i = k * speed_chunk; i < std::min(n, (k + 1) * speed_chunk); ++i) {
      w.speeds[i] = acceleration_command(s, i, by_segment);
      if (!w.speeds[i].settled)
        obstacle_stage(s, i, w.speeds[i], input.obstacles, w.rider_records, &lookup, scratch, w.reports[i]);
    }
  });
  for (std::size_t i = 0; i < n; ++i)
    w.commands[i] = w.speeds[i].settled ? w.speeds[i].command
                                        : decide_car(s, i, w.speeds[i], w.reports[i], {by_segment, w.marks, w.stalls});
}

}  // namespace

bool body_still(const VehicleState& body) {
  return length(body.velocity) < still_speed && length(body.angular_velocity) < still_speed;
}

void drive_cars(TrafficState& s, const TrafficStepInput& input, DriveScratch& w, CarExecutor& executor,
                DrivePhaseTimes* times) {
  if (!s.road_graph) return;
  Clock::time_point mark;
  if (times != nullptr) mark = Clock::now();
  s.clock += 1.0 / 120.0;  // in double: the clock neither drifts nor stops
  const auto chase = chase_target(input);
  for (TrafficCar& car : s.cars) {
    if (car.reserved || car.held) continue;
    plan_towards_target(s, car, chase);
    extend_route(s, car);
  }
  w.vehicles.clear();
  for (const Obstacle& o : input.obstacles)
    if (o.kind == 0) w.vehicles.push_back(o);
  if (s.lane_logic != 0) lane_change_pass(s, w.vehicles);
  for (TrafficCar& car : s.cars) car.lane_shift.time = core::fmax(car.lane_shift.time - dt, 0.0f);
  make_way_for_fleeing_cars(s);
  swerve_upkeep(s);
  if (input.player_car != nullptr) swerve_trigger(s, input);
  build_cars_by_segment(s.cars, w.by_segment);
  index_cars_by_segment(w.by_segment, w.segment_starts);
  const SegmentCars by_segment{w.by_segment, w.segment_starts};
  build_junction_marks(*s.road_graph, s.cars, s.riders, w.marks);
  w.cells.build(s.cars);
  rider_obstacles(s, w.rider_records);
  w.riders_by_x.build(w.rider_records);
  w.obstacles_by_x.build(input.obstacles);
  lap(times, &DrivePhaseTimes::plan, mark);

  w.commands.assign(s.cars.size(), 0.0f);
  const CarLookup lookup{w.cells, by_segment, &w.riders_by_x, model_extents(s), &w.obstacles_by_x};
  if (s.cars.size() >= s.split_speed_pass_at) {
    speed_pass_split(s, input, w, lookup, by_segment, executor);
  } else {
    for (std::size_t i = 0; i < s.cars.size(); ++i) {
      SpeedCommand speed = acceleration_command(s, i, by_segment);
      if (speed.settled) {
        w.commands[i] = speed.command;
        continue;
      }
      LaneReport report;
      obstacle_stage(s, i, speed, input.obstacles, w.rider_records, &lookup, w.obstacle_scratch, report);
      w.commands[i] = decide_car(s, i, speed, report, {by_segment, w.marks, w.stalls});
    }
  }
  if (s.lane_logic != 0) nudge_clearance(s, w.commands, &w.cells);
  swerve_braking(s, w.commands);
  lap(times, &DrivePhaseTimes::speed, mark);
  if (s.rider_settings) rider_step(s, input, w.marks, &w.cells);
  lap(times, &DrivePhaseTimes::riders, mark);
  turn_stalled_cars(s, w.rider_records, w.stalls);
  s.junction_holds.clear();
  flee_phase(s, flee_chase(chase ? std::optional(chase->position) : std::nullopt,
                           chase ? std::optional(chase->velocity) : std::nullopt, input.player_car != nullptr),
             input.world);
  lap(times, &DrivePhaseTimes::speed, mark);

  motion(s, input, w, executor);
  lap(times, &DrivePhaseTimes::motion, mark);
  contacts(s, input);
  riders_run_over(s, input, w);
  lap(times, &DrivePhaseTimes::contacts, mark);
  for (TrafficCar& car : s.cars) {
    return_to_lane(s, car);
    lights(s, car, w.turn_signals);
  }
  if (input.world != nullptr) recover_stuck_fleeing_cars(s, *input.world);
  end_fleeing_runs(s, w.flee_seen);
  lap(times, &DrivePhaseTimes::lanes, mark);
}

}  // namespace brenvik::game::traffic
