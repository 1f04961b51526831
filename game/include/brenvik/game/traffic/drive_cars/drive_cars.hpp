#pragma once
// One driving step of 1/120 s over all the cars and riders of a traffic state, its phases in a
// fixed order: the clock, route planning towards targets and route extension, lane changes, the
// lane-shift countdown, swerving, the step lists, the speed pass (lane following, look ahead,
// decisions), the nudge clearance, swerve braking, the riders, turning stalled cars round,
// clearing the junction holds, the motion of every car (the physical cars' vehicle steps on the
// executor, the rest kinematic), the contact passes, riders run over, and the return of settled
// physical cars to their lanes with the indicator lights. Everything but the vehicle steps and a
// crowded speed pass's look ahead runs on the calling thread in car order, so a seeded run repeats
// on any executor.
//
// The fleeing cars' own phases (making way for them, their flee planning, their recovery when
// stuck and the end of their run) belong to the fleeing-car driving and are not run here.

#include <vector>

#include "brenvik/game/traffic/brenviks/flee_phases.hpp"
#include "brenvik/game/traffic/drive/car_cells.hpp"
#include "brenvik/game/traffic/drive/lane_report.hpp"
#include "brenvik/game/traffic/drive/speed_command.hpp"
#include "brenvik/game/traffic/drive/stall.hpp"
#include "brenvik/game/traffic/drive/step_lists.hpp"
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/game/traffic/drive_cars/turn_signals.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/traffic/riders/rider_hits.hpp"
#include "brenvik/game/traffic/rollout/rollout.hpp"

namespace brenvik::game::traffic {

// The working lists of the driving step, kept by its caller so that steps reuse their storage.
struct DriveScratch {
  std::vector<SegmentCar> by_segment;
  SegmentStarts segment_starts;  // where each segment's run of by_segment starts
  JunctionMarks marks;
  CarCells cells;
  std::vector<Obstacle> rider_records;  // the riders as the speed pass sees them
  RidersByX riders_by_x;                // rider_records ordered along x
  RidersByX obstacles_by_x;             // the step input's obstacles ordered along x
  std::vector<Obstacle> vehicles;       // the step input's vehicle records
  std::vector<StallEntry> stalls;
  std::vector<float> commands;
  ObstacleScratch obstacle_scratch;
  // The speed pass split in two: each car's look ahead, then its decisions.
  std::vector<SpeedCommand> speeds;
  std::vector<LaneReport> reports;
  std::vector<ObstacleScratch> chunk_scratch;  // one for each chunk of cars looked at together
  std::vector<std::optional<DriveInput>> inputs;
  std::vector<std::uint8_t> asleep;  // by car: a parked car left unstepped this step
  RiderHitObstacles hit_obstacles;
  std::vector<RiderHit> rider_hits;
  TurnSignals turn_signals;  // the lights pass's connector signals
  // The eye test of the end of a fleeing car's run, set by the caller for its steps; none leaves
  // the 30 m focus test alone.
  FleeCarSeen flee_seen;
};

// Seconds spent in the heaviest phases of the steps timed (for the benchmarks).
struct DrivePhaseTimes {
  double plan = 0;    // clock to the step lists
  double speed = 0;   // speed pass to clearing the junction holds, riders excluded
  double riders = 0;  // the rider step
  double motion = 0;  // vehicle steps, upkeep and kinematic updates
  double contacts = 0;  // contact passes and riders run over
  double lanes = 0;   // return to the lane and lights
};

// The speed (m/s, and rad/s for the turn) below which a body stands still: a halted car whose
// body stands still for a quarter of a second sleeps.
inline constexpr float still_speed = 0.05f;
bool body_still(const VehicleState& body);

// A state without a road graph is left as it is.
void drive_cars(TrafficState& state, const TrafficStepInput& input, DriveScratch& scratch,
                CarExecutor& executor = frame_pool_executor(), DrivePhaseTimes* times = nullptr);

}  // namespace brenvik::game::traffic
