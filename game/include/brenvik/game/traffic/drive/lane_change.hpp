#pragma once
// Lane changes of kinematic cars on roads with parallel lanes: free ones (to pass a slower car or
// to return towards the kerb) and required ones (to reach a lane from which the route can leave
// the next junction). A change replaces the car's route by one that starts on the target lane and
// passes the same roads; the car keeps its place in the world through its nudge, which the
// kinematic motion then eases out.

#include <cstddef>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "brenvik/game/traffic/lanes/gap_acceptance.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// The nearest kinematic car ahead along a route, bumper to bumper.
struct CarAhead {
  bool found = false;
  float gap = 0;
  float speed = 0;
  bool operator==(const CarAhead&) const = default;
};

namespace lane_change {
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
// The car is already in a good lane; its route is replaced.
struct Reroute {
  std::vector<SegmentId> route;
  bool operator==(const Reroute&) const = default;
};
struct Proposal {
  std::vector<SegmentId> route;  // starts on `target`
  SegmentId target = 0;
  float brake_limit = 0;  // m/s^2 the change may ask of others and of the car itself
  bool urgent = false;
  bool free = false;
  bool operator==(const Proposal&) const = default;
};
}  // namespace lane_change
using LaneChangeOutcome = std::variant<lane_change::Nothing, lane_change::Reroute, lane_change::Proposal>;

struct GapBlocked {
  bool operator==(const GapBlocked&) const = default;
};
struct GapClear {
  std::optional<GapLeader> leader;  // the nearest accepted vehicle ahead in the target lane
  bool operator==(const GapClear&) const = default;
};
using GapResult = std::variant<GapBlocked, GapClear>;

// Every function takes the index of a car in `state.cars` and stops the process when it is out of
// range, when the car's route is empty or when its model is not registered.

// The speed the car wants on route[0]: the limit times its own factor, under 95 % of the top speed
// and at least 2 m/s, or the model's cruise speed without a limit; times `speed_factor`.
float cruise_speed(const TrafficState& state, std::size_t car);

// The nearest other kinematic car ahead of (segment, s) on `segment` or on route[1..5].
CarAhead car_ahead_on_route(const TrafficState& state, std::size_t car, SegmentId segment, float s,
                            std::span<const SegmentId> route);

LaneChangeOutcome propose_free_lane_change(TrafficState& state, std::size_t car);
LaneChangeOutcome propose_required_lane_change(TrafficState& state, std::size_t car);

// Whether a committed car's new route keeps to its old junction connector or to one that no other
// car occupies or has committed to a conflicting connector.
bool lane_change_clears_junction(const TrafficState& state, std::size_t car, std::span<const SegmentId> new_route);

// The cars and the step's vehicles beside and around the car's place on the target lane, each
// tested with the gap acceptance of the following model.
GapResult lane_change_gap_check(const TrafficState& state, std::size_t car, SegmentId target,
                                std::span<const SegmentId> new_route, float brake_limit,
                                std::span<const Obstacle> vehicles);

// Whether a free change gains: the target lane's leader is far, fast, or faster than the own one.
bool lane_change_pays(const TrafficState& state, std::size_t car, const GapResult& gap);

// Puts the car on `new_route` (which starts on `target`) where it stands, then extends the route.
void apply_lane_change(TrafficState& state, std::size_t car, SegmentId target, std::vector<SegmentId> new_route);

// One step's lane-change pass (only with the lane logic): each eligible car is examined every
// 0.25 s, in car-list order, drawing from the state's generator.
void lane_change_pass(TrafficState& state, std::span<const Obstacle> vehicles);

}  // namespace brenvik::game::traffic
