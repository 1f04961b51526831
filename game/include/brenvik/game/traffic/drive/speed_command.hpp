#pragma once
// The first stage of the speed pass: a car's target speed from the limits, the connectors and
// the curves ahead, its free-road acceleration, and the following law behind the car ahead on
// its route (the intelligent driver model with the car's standstill distance).

#include <cstdint>
#include <optional>
#include <span>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/drive/step_lists.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// The car ahead on the route that the following law used.
struct RouteLeader {
  std::uint64_t car = 0;  // index
  float gap = 0;          // bumper to bumper
  float speed_along = 0;  // its velocity along the car's forward axis, at least 0
  bool blocking = false;  // slower than 0.5 m/s
  bool standing = false;  // blocking, and a physics body or halted (with the lane logic)
};

struct SpeedCommand {
  float command = 0;  // m/s^2
  bool settled = false;  // reserved, held, halted, pausing or on a track: no later stage runs
  float target = 0;   // T
  float horizon = 0;  // H
  float free = 0;     // the free-road acceleration
  std::optional<RouteLeader> leader;
  // The route's point at 0 (RoutePointCursor::at(0)), as the obstacle stage starts from; none
  // when the stage is to work it out itself.
  std::optional<Vec3> route_start;
};

// The point and direction x metres ahead along the route (`segment_point_at` on the entry where
// x falls), walking each entry and each polyline piece once over calls with growing x (the
// cursor keeps the lengths passed, the entry's segment and the piece reached).
class RoutePointCursor {
 public:
  RoutePointCursor(const RoadGraph& graph, const TrafficCar& car) : graph_(&graph), car_(&car) {}
  SegmentPlace at(float x);
  // at(x).direction, without the point.
  Vec3 direction_at(float x);

 private:
  // Inlined into the two lookups (their only callers, in one file): a few calls per lookup
  // otherwise cost about what the walks do.
  [[gnu::always_inline]] inline void enter(SegmentId id);
  [[gnu::always_inline]] inline float entry_distance(float x);
  [[gnu::always_inline]] inline float seek_piece(float a);

  const RoadGraph* graph_;
  const TrafficCar* car_;
  std::size_t entry_ = 0;
  float passed_ = 0;
  const RoadSegment* segment_ = nullptr;  // of route[entry_], once entered
  PackedRun run_;  // its packed run, if it has one (else its vectors are read)
  const float* lengths_ = nullptr;  // its cumulative lengths, from the run or the vector
  std::size_t n_ = 0;               // and their count
  bool walkable_ = false;  // the segment's polyline is whole (else segment_point_at answers)
  std::size_t piece_ = 0;  // within the current entry
  bool piece_found_ = false;  // piece_ holds an earlier distance's piece on this entry
};

// Braking towards a virtual standing obstacle `gap` metres ahead (a stop line, a route end):
// the driver model with b = 3 m/s^2, floored at -9; the command becomes the lower of the two.
float stop_braking(float command, float gap, float speed, float target, float max_accel);

// A car's speed under a road's speed limit: the limit scaled by the car's own
// factor, at most 0.95 of the model's top speed and at least 2, times the car's speed factor.
float limited_speed(float limit, const TrafficCar& car, const TrafficModel& m);

// A model's half length: max(max z, -min z). Inline: the passes ask for it for every car they
// meet.
inline float half_length_of(const TrafficModel& m) { return core::fmax(m.max_z, -m.min_z); }

// A car's velocity: its body's when it drives physically, else its speed along its heading.
Vec3 velocity_of(const TrafficCar& car);

// The first stage for car `index` (may clear its `committed`); `cars_by_segment` as built for
// this step. Stops the process on a model index out of range.
SpeedCommand acceleration_command(TrafficState& state, std::size_t index, SegmentCars cars_by_segment);

}  // namespace brenvik::game::traffic
