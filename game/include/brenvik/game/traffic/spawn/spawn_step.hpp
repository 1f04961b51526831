#pragma once
// The spawn and despawn step that keeps a bubble's ambient traffic around its focus points:
// far, fallen and stuck cars go, surplus cars go farthest first, and new cars appear on lane
// places out of sight (or far away in view), spaced by random gaps.

#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/game/traffic/spawn/car_choice.hpp"

namespace brenvik::game::traffic {

class SpawnCrowd;  // the pass's cars and obstacles along x (spawn_crowd.hpp)

struct SpawnBudget {
  std::uint64_t target = 0;
  std::uint64_t ambient = 0;
  std::vector<std::uint64_t> focus_counts;  // per focus point; empty below two points
  float clearance = 20;                     // 20 m before the traffic is warm, 30 m after
  SpawnCrowd* crowd = nullptr;              // the pass's cars and obstacles along x; else walked
};

struct SpawnOutcome {
  enum class Kind : std::uint8_t { spawned, blocked, full };
  Kind kind = Kind::blocked;
  std::uint64_t model = 0;
  std::uint32_t paint_index = 0;
};

// One pass: despawn, surplus removal, the view history, the lane pass, the scatter pass in level
// mode once warm, and the warm-up test.
void spawn_traffic(TrafficState& state, const TrafficStepInput& input);

// Is the car in some focus point's view cone (70 degrees half-angle; 60 for its place)?
bool car_in_view(const TrafficState& state, const TrafficCar& car);
bool place_in_view(const TrafficState& state, SegmentId lane, float s, const Vec3& point);
// The index of the focus point nearest to the point (3-D; the grid's 2-D answer with a grid).
std::uint64_t nearest_focus_index(const TrafficState& state, const Vec3& point);
// The horizontal distance to the nearest focus point; infinite without one.
float nearest_focus_distance(const TrafficState& state, const Vec3& point);
// Both answers at once, each equal to its own function's: a short list is scanned once.
struct NearestFocus {
  std::uint64_t index = 0;
  float distance = 0;
};
NearestFocus nearest_focus(const TrafficState& state, const Vec3& point);
// False only when no place of the lane can open: the traffic is warm (a place opens at the far
// spawn distance or beyond) and every point of the lane is nearer than that to a focus point.
bool lane_may_open(const TrafficState& state, const RoadSegment& lane);
// Would some focus point see a car standing at the point with this heading: a blind focus point
// in range, or an unobstructed ray to the centre or a corner in a view cone.
bool spawn_point_seen(const TrafficState& state, const FrameCollision* world, const Vec3& point, float hx, float hz);
SpawnOutcome try_spawn_at(TrafficState& state, std::span<const std::uint64_t> models, const RoadGraph& graph,
                          SegmentId lane, float s, const AdjacentCar& adjacent, SpawnBudget& budget,
                          const TrafficStepInput& input);
// The distance kept between two cars spawned one after the other on the lane, with `room`
// metres left; one or two draws.
float spawn_gap(TrafficState& state, const RoadSegment& lane, float room);

}  // namespace brenvik::game::traffic
