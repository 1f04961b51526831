#pragma once
// What the speed pass's look ahead (the car ahead on the route and the obstacles on the car's
// predicted path) hands to the car's decisions in the same step.

#include <limits>
#include <optional>

namespace brenvik::game::traffic {

struct LaneReport {
  bool blocked = false;   // something slower than 0.5 m/s is in the car's way
  bool standing = false;  // a blocker that will not move: a physics body, a halted car, a side obstacle
  float gap = std::numeric_limits<float>::infinity();  // to the nearest blocker handed on
  bool rider_leads = false;  // the car follows a rider
  bool near_chase = false;   // the chase target is on the path within 10 m
  std::optional<float> side;    // pass an oncoming car by moving to this side (+1 / -1)
  std::optional<float> offset;  // pass an obstacle at this lateral offset (m)

  void block(float at, bool stays) {
    blocked = true;
    standing = standing || stays;
    if (at < gap) gap = at;
  }
};

}  // namespace brenvik::game::traffic
