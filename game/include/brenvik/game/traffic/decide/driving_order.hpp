#pragma once
// The standing order of one traffic car: ordinary traffic, drive to a point, follow points,
// chase a target, roam, halt, or take raw controls. An order owns its lists and its plan;
// copies are deep.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "brenvik/game/traffic/decide/car_id.hpp"
#include "brenvik/game/traffic/decide/drive_input.hpp"
#include "brenvik/game/traffic/decide/route_plan.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game::traffic {

// Target speeds in m/s, one per route point.
struct SpeedProfile {
  std::vector<float> speeds;
  bool operator==(const SpeedProfile&) const = default;
};
// A fleeing car's plan, owned and copied with the order.
class PlanGuide {
 public:
  PlanGuide() : plan_(std::make_unique<RoutePlan>()) {}
  explicit PlanGuide(RoutePlan plan) : plan_(std::make_unique<RoutePlan>(std::move(plan))) {}
  PlanGuide(const PlanGuide& other) : plan_(std::make_unique<RoutePlan>(*other.plan_)) {}
  PlanGuide& operator=(const PlanGuide& other) {
    *plan_ = *other.plan_;
    return *this;
  }
  RoutePlan& plan() { return *plan_; }
  const RoutePlan& plan() const { return *plan_; }
  bool operator==(const PlanGuide& other) const { return *plan_ == *other.plan_; }

 private:
  std::unique_ptr<RoutePlan> plan_;  // never null: a guide has no move, only copies
};
using RouteGuide = std::variant<SpeedProfile, PlanGuide>;

namespace pursuit {
// The chase target of the current driving step.
struct ChaseTarget {
  bool operator==(const ChaseTarget&) const = default;
};
struct Car {
  CarId car;
  bool operator==(const Car&) const = default;
};
struct Position {
  float x = 0, y = 0, z = 0;
  bool operator==(const Position&) const = default;
};
// Beside the chase target: across to the side, along its direction of travel.
struct Offset {
  float across = 0, along = 0;
  bool operator==(const Offset&) const = default;
};
}  // namespace pursuit
using PursuitTarget = std::variant<pursuit::ChaseTarget, pursuit::Car, pursuit::Position, pursuit::Offset>;

namespace order {
struct None {
  bool operator==(const None&) const = default;
};
struct DriveTo {
  float x = 0, y = 0, z = 0;
  bool operator==(const DriveTo&) const = default;
};
struct Route {
  std::vector<Vec3> points;
  RouteGuide guide;
  bool operator==(const Route&) const = default;
};
struct Pursue {
  PursuitTarget target;
  bool operator==(const Pursue&) const = default;
};
struct Roam {
  bool operator==(const Roam&) const = default;
};
struct Halt {
  bool operator==(const Halt&) const = default;
};
struct Controls {
  DriveInput input;
  bool operator==(const Controls&) const = default;
};
}  // namespace order

// Variants numbered 0..6 in this order.
using DrivingOrder =
    std::variant<order::None, order::DriveTo, order::Route, order::Pursue, order::Roam, order::Halt, order::Controls>;

// Halted cars are told by equality with this constant.
inline const DrivingOrder halt_order = order::Halt{};

// Same variant and equal fields; floats compare by IEEE equality (a NaN field makes two orders
// unequal, an order with itself too; +0 equals -0).
bool driving_order_eq(const DrivingOrder& a, const DrivingOrder& b);

// Orders of these variants (Route, Pursue, Controls) need a physics body.
bool order_needs_body(const DrivingOrder& order);

}  // namespace brenvik::game::traffic
