#pragma once
// A hand-driven step of the kinematic traffic for tests and benchmarks: the phases of a driving
// step that move kinematic lane cars, in their order (routes, lane changes, the lane-shift
// countdown, swerves, the step lists, the speed pass of look ahead and decisions per car, the
// nudge clearance, swerve braking, turning stalled cars round, and the kinematic update). Cars
// are placed on lanes by hand, since spawning belongs to the population.

#include <time.h>

#include <span>
#include <vector>

#include "brenvik/game/traffic/drive/car_cells.hpp"
#include "brenvik/game/traffic/drive/decide_car.hpp"
#include "brenvik/game/traffic/drive/extend_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/drive/kinematic_update.hpp"
#include "brenvik/game/traffic/drive/lane_change.hpp"
#include "brenvik/game/traffic/drive/speed_command.hpp"
#include "brenvik/game/traffic/drive/stall.hpp"
#include "brenvik/game/traffic/drive/step_lists.hpp"
#include "brenvik/game/traffic/rollout/rollout.hpp"
#include "brenvik/game/traffic/swerve/swerve.hpp"

namespace brenvik::game::traffic::testing {

// A saloon-sized kinematic car: box, wheel centres and steering only, no drivetrain.
inline TrafficModel loop_saloon() {
  TrafficModel m;
  m.name = "saloon";
  m.min_x = -0.9f, m.max_x = 0.9f, m.min_y = 0, m.max_y = 1.4f, m.min_z = -2.25f, m.max_z = 2.25f;
  m.max_accel = 2.5f, m.cruise_speed = 11, m.top_speed = 45;
  auto& w = m.params.shape.wheels;
  w[0].centre = {0.75f, 0.3f, 1.35f};
  w[1].centre = {-0.75f, 0.3f, 1.35f};
  w[2].centre = {0.75f, 0.3f, -1.3f};
  w[3].centre = {-0.75f, 0.3f, -1.3f};
  for (auto& wheel : w) wheel.radius = 0.32f;
  m.params.max_steer_angle = 0.6f;
  return m;
}

// Seconds of the thread's processor time spent in each group of phases, summed over the steps
// (processor time, so that other work on the machine does not count).
struct LoopTimes {
  double routes = 0;  // extend_route, lane changes, countdown, swerves, step lists
  double speed = 0;   // the speed pass, nudge clearance, swerve braking, turning round
  double motion = 0;  // the kinematic update
};

class CarLoop {
 public:
  explicit CarLoop(TrafficState& state, bool use_cells = true) : state_(state), use_cells_(use_cells) {}

  // Places a new ambient car on `lane` at `s` and extends its route.
  std::size_t place(SegmentId lane, float s, std::uint64_t model = 0) {
    TrafficCar car = new_traffic_car(state_, next_id(state_), model, 0, mode_ambient, order::None{}, {lane}, s);
    move_car_on_lane(car, *state_.road_graph, car_axles(state_.models[model]), 0, 0, 1.0f, false);
    extend_route(state_, car);
    state_.cars.push_back(std::move(car));
    return state_.cars.size() - 1;
  }

  void step(const TrafficStepInput& input, LoopTimes* times = nullptr) {
    const double t0 = thread_seconds();
    TrafficState& s = state_;
    s.clock += drive_step_seconds;
    const bool axle_motion = s.settings.axle_motion != 0;
    for (TrafficCar& car : s.cars)
      if (car.reserved == 0 && car.held == 0) extend_route(s, car);
    vehicles_.clear();
    for (const Obstacle& o : input.obstacles)
      if (o.kind == 0) vehicles_.push_back(o);
    if (s.lane_logic != 0) lane_change_pass(s, vehicles_);
    for (TrafficCar& car : s.cars) car.lane_shift.time = std::fmax(car.lane_shift.time - drive_step_seconds, 0.0f);
    swerve_upkeep(s);
    if (input.player_car != nullptr) swerve_trigger(s, input);
    build_cars_by_segment(s.cars, by_segment_);
    // Without the cells the segments' runs are found by bisection too: the plain walks throughout.
    if (use_cells_) index_cars_by_segment(by_segment_, starts_);
    const SegmentCars by_segment = use_cells_ ? SegmentCars{by_segment_, starts_} : SegmentCars{by_segment_};
    build_junction_marks(*s.road_graph, s.cars, s.riders, marks_);
    cells_.build(s.cars);
    rider_obstacles(s, riders_);
    riders_by_x_.build(riders_);
    obstacles_by_x_.build(input.obstacles);
    const double t1 = thread_seconds();

    commands_.assign(s.cars.size(), 0.0f);
    const CarLookup lookup{cells_, by_segment, &riders_by_x_, model_extents(s), &obstacles_by_x_};
    for (std::size_t i = 0; i < s.cars.size(); ++i) {
      SpeedCommand speed = acceleration_command(s, i, by_segment);
      if (speed.settled) {
        commands_[i] = speed.command;
        continue;
      }
      LaneReport report;
      obstacle_stage(s, i, speed, input.obstacles, riders_, use_cells_ ? &lookup : nullptr, scratch_, report);
      commands_[i] = decide_car(s, i, speed, report, {by_segment, marks_, stalls_});
    }
    if (s.lane_logic != 0) nudge_clearance(s, commands_, use_cells_ ? &cells_ : nullptr);
    swerve_braking(s, commands_);
    turn_stalled_cars(s, riders_, stalls_);
    s.junction_holds.clear();
    const double t2 = thread_seconds();

    for (std::size_t i = 0; i < s.cars.size(); ++i) kinematic_update(s, i, commands_[i], axle_motion);
    const double t3 = thread_seconds();
    if (times != nullptr) {
      times->routes += t1 - t0;
      times->speed += t2 - t1;
      times->motion += t3 - t2;
    }
  }

  std::span<const float> commands() const { return commands_; }

 private:
  static double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  }

  TrafficState& state_;
  bool use_cells_;
  std::vector<SegmentCar> by_segment_;
  SegmentStarts starts_;
  JunctionMarks marks_;
  CarCells cells_;
  std::vector<Obstacle> riders_;
  RidersByX riders_by_x_;
  RidersByX obstacles_by_x_;
  std::vector<Obstacle> vehicles_;
  std::vector<StallEntry> stalls_;
  std::vector<float> commands_;
  ObstacleScratch scratch_;
};

}  // namespace brenvik::game::traffic::testing
