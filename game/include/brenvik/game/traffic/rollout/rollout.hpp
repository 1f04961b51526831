#pragma once
// The second stage of the speed pass: the strip of road a car will sweep over the next metres
// (its route's centre line bent by its junction nudge), the cars, riders and step obstacles in
// that strip, giving way to a neighbour that urgently merges, and passing slow riders, side
// obstacles and oncoming cars by moving sideways.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/game/traffic/drive/car_cells.hpp"
#include "brenvik/game/traffic/drive/lane_report.hpp"
#include "brenvik/game/traffic/drive/speed_command.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/traffic/rollout/riders_by_x.hpp"

namespace brenvik::game::traffic {

struct CarRolloutSample {
  Vec3 point;
  float along = 0;  // metres along the route
  Vec3 direction;   // unit
};
struct CarRolloutGroup {
  Vec3 centre;
  float radius = 0;
};

// A car's roll-out: one sample every 2 m up to its horizon (at most 126 for 250 m) and a bounding
// sphere per eight samples. Rebuilt per car and step; the vectors keep their storage.
struct CarRollout {
  std::vector<CarRolloutSample> samples;
  std::vector<CarRolloutGroup> groups;
  Vec3 origin;
  Vec3 forward;    // unit
  Vec3 flat;       // horizontal forward, unit, or zero
  Vec3 side_axis;  // horizontal plus-side unit axis
  float horizon = 0;
  float half_length = 0;
  float half_width = 0;
};

struct CarRolloutHit {
  bool found = false;
  float distance = 0;  // from the car's front to the body's near end, along the roll-out
  float speed = 0;     // the body's velocity along the roll-out there
  bool operator==(const CarRolloutHit&) const = default;
};

// Fills `out` for car `index` up to `horizon` metres. Stops the process on an index or model out of
// range.
void build_rollout(const TrafficState& state, std::size_t index, float horizon, CarRollout& out);

// Whether a body at `point` (half length, half width) lies in the swept strip, and where.
CarRolloutHit rollout_hit(const CarRollout& rollout, const Vec3& point, const Vec3& velocity, float half_length,
                          float half_width);

// The point of `points` nearest (x, y) (their first two coordinates) reached from `start` by
// walking downhill in distance, forward first; 0 for an empty list.
std::size_t route_index_toward(std::span<const Vec3> points, float x, float y, std::size_t start);

// The rider obstacles of a speed pass: one record per rider in list order (kind 3).
void rider_obstacles(const TrafficState& state, std::vector<Obstacle>& out);

// A piece of the route's polyline: its start, unit direction (as the roll-out's samples on it
// carry) and length.
struct RoutePiece {
  Vec3 start;
  Vec3 direction;
  float length = 0;
};

// The step's working storage of the stage.
struct ObstacleScratch {
  CarRollout rollout;
  std::vector<std::uint32_t> candidates;
  std::vector<RoutePiece> pieces;
  float pieces_size = 0;  // the largest |start.x| + |start.y| + |start.z| + length of the pieces
  std::vector<std::uint32_t> near_riders;
  std::vector<std::uint32_t> near_obstacles;
};

// The largest half width and half length of the state's models.
struct ModelExtents {
  float widest = 0, longest = 0;
};
ModelExtents model_extents(const TrafficState& state);

// The step's indexes of the cars, both built for this step; optionally the riders ordered along
// x (built from the stage's `riders` records; without, they are walked), the models' extents
// (without, worked out per car) and the step's obstacles ordered along x (built from the
// stage's `obstacles` records; without, they are walked: every player of a crowded bubble is one,
// so the walk costs cars x players).
struct CarLookup {
  const CarCells& cells;
  SegmentCars cars_by_segment;
  const RidersByX* riders = nullptr;
  std::optional<ModelExtents> extents;
  const RidersByX* obstacles = nullptr;
};

// The stage for car `index` after `acceleration_command`: lowers `speed.command` for everything
// in the car's way and fills `report`. `obstacles` are the step input's records, `riders` those of
// `rider_obstacles`. With a lookup the other cars are found through it; without, the whole car
// list is walked; the results are the same.
void obstacle_stage(const TrafficState& state, std::size_t index, SpeedCommand& speed,
                    std::span<const Obstacle> obstacles, std::span<const Obstacle> riders, const CarLookup* lookup,
                    ObstacleScratch& scratch, LaneReport& report);

}  // namespace brenvik::game::traffic
