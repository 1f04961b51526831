/*
 * Pins down how driving orders behave as values: when two are equal, that a copy shares nothing
 * with its source, and which kinds need a body. An order is a variant, and its route alternative
 * nests a second variant, the guide, which holds either a speed profile or a whole plan.
 * Comparison and copying therefore have to reach through each of these levels. The remaining tests
 * fix the starting values of a plan and the use of car numbers as keys.
 */
#include "brenvik/game/traffic/decide/driving_order.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

namespace brenvik::game::traffic {
namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();

// Takes both arguments by value and moves them in, so each call yields a route with its own list
// and guide.
DrivingOrder route_with(std::vector<Vec3> points, RouteGuide guide) { return order::Route{std::move(points), std::move(guide)}; }

RoutePlan plan_with_pressure(float pressure) {
  RoutePlan plan;
  plan.pressure = pressure;
  return plan;
}

TEST(DrivingOrderEq, ComparesVariantsAndFields) {
  struct Case {
    const char* name;
    DrivingOrder a, b;
    bool equal;
  };
  // Floats are expected to compare by value and not by bit pattern: 0.0 equals -0.0 although the
  // bits differ, and NaN differs from an identical NaN. Most unequal pairs differ in one respect,
  // so a field left out of the comparison shows up under its own name.
  const std::vector<Case> cases = {
      {"none", order::None{}, order::None{}, true},
      {"roam", order::Roam{}, order::Roam{}, true},
      {"halt constant", order::Halt{}, halt_order, true},
      {"different variants", order::None{}, order::Halt{}, false},
      {"roam and none", order::Roam{}, order::None{}, false},
      {"drive to", order::DriveTo{1, 2, 3}, order::DriveTo{1, 2, 3}, true},
      {"drive to elsewhere", order::DriveTo{1, 2, 3}, order::DriveTo{1, 2, 4}, false},
      {"signed zeros", order::DriveTo{0.0f, 0, 0}, order::DriveTo{-0.0f, 0, 0}, true},
      {"nan", order::DriveTo{nan, 0, 0}, order::DriveTo{nan, 0, 0}, false},
      {"empty routes", route_with({}, SpeedProfile{}), route_with({}, SpeedProfile{}), true},
      {"profile and plan", route_with({}, SpeedProfile{}), route_with({}, PlanGuide{}), false},
      {"plans", route_with({}, PlanGuide{}), route_with({}, PlanGuide{}), true},
      {"plans differ", route_with({}, PlanGuide{plan_with_pressure(1)}), route_with({}, PlanGuide{}), false},
      {"plan with nan", route_with({}, PlanGuide{plan_with_pressure(nan)}), route_with({}, PlanGuide{plan_with_pressure(nan)}),
       false},
      {"points", route_with({{1, 2, 3}}, SpeedProfile{{4}}), route_with({{1, 2, 3}}, SpeedProfile{{4}}), true},
      {"point count", route_with({{1, 2, 3}}, SpeedProfile{}), route_with({{1, 2, 3}, {1, 2, 3}}, SpeedProfile{}), false},
      {"profile values", route_with({}, SpeedProfile{{1, 2}}), route_with({}, SpeedProfile{{1, 3}}), false},
      {"profile length", route_with({}, SpeedProfile{{1}}), route_with({}, SpeedProfile{{1, 1}}), false},
      {"chase targets", order::Pursue{pursuit::ChaseTarget{}}, order::Pursue{pursuit::ChaseTarget{}}, true},
      {"car targets", order::Pursue{pursuit::Car{CarId{3}}}, order::Pursue{pursuit::Car{CarId{4}}}, false},
      {"same car", order::Pursue{pursuit::Car{CarId{3}}}, order::Pursue{pursuit::Car{CarId{3}}}, true},
      {"target kinds", order::Pursue{pursuit::ChaseTarget{}}, order::Pursue{pursuit::Offset{}}, false},
      {"positions", order::Pursue{pursuit::Position{1, 2, 3}}, order::Pursue{pursuit::Position{1, 2, 3}}, true},
      {"offsets", order::Pursue{pursuit::Offset{1, 2}}, order::Pursue{pursuit::Offset{1, -2}}, false},
      {"controls", order::Controls{{0.6f, 0, 0.5f, 1, 0}}, order::Controls{{0.6f, 0, 0.5f, 1, 0}}, true},
      {"controls flag", order::Controls{{0.6f, 0, 0.5f, 1, 0}}, order::Controls{{0.6f, 0, 0.5f, 1, 1}}, false},
      {"controls fourth value", order::Controls{{0, 1, 0, 0.5f, 0}}, order::Controls{{0, 1, 0, 0.3f, 0}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(driving_order_eq(c.a, c.b), c.equal) << c.name;
    // The swapped call catches a comparison that looks at one side only, such as one that walks
    // the shorter list and ignores extra elements in the other.
    EXPECT_EQ(driving_order_eq(c.b, c.a), c.equal) << c.name;
  }
  // An order equals itself unless one of its floats is NaN.
  const DrivingOrder with_nan = order::Controls{{nan, 0, 0, 0, 0}};
  // Both arguments are the same object, so a shortcut that compares addresses first would wrongly
  // return true here.
  EXPECT_FALSE(driving_order_eq(with_nan, with_nan));
  const DrivingOrder plain = order::DriveTo{1, 2, 3};
  EXPECT_TRUE(driving_order_eq(plain, plain));
}

TEST(DrivingOrder, CopiesOwnTheirListsAndPlans) {
  RoutePlan plan;
  plan.clear_zones = {{1, 0, 2, 3}};
  DrivingOrder original = route_with({{1, 0, 1}}, PlanGuide{plan});
  DrivingOrder copy = original;
  ASSERT_TRUE(driving_order_eq(original, copy));
  // This is a reference into the copy. The writes through it change a list inside the plan, which
  // would also show in the original if the two guides shared one plan.
  auto& guide = std::get<PlanGuide>(std::get<order::Route>(copy).guide);
  guide.plan().clear_zones[0].radius = 9;
  std::get<order::Route>(copy).points[0].x = 5;
  EXPECT_EQ(std::get<PlanGuide>(std::get<order::Route>(original).guide).plan().clear_zones[0].radius, 3);
  EXPECT_EQ(std::get<order::Route>(original).points[0].x, 1);
  EXPECT_FALSE(driving_order_eq(original, copy));
  // Assignment copies too.
  copy = original;
  // The copy held radius 9 and x = 5 before the assignment, so equality here means that both the
  // old plan and the old points were replaced.
  EXPECT_TRUE(driving_order_eq(original, copy));
}

TEST(DrivingOrder, RoutesPursuitsAndControlsNeedABody) {
  EXPECT_TRUE(order_needs_body(route_with({}, SpeedProfile{})));
  EXPECT_TRUE(order_needs_body(order::Pursue{}));
  EXPECT_TRUE(order_needs_body(order::Controls{}));
  for (const DrivingOrder& o : {DrivingOrder{order::None{}}, DrivingOrder{order::DriveTo{}}, DrivingOrder{order::Roam{}},
                                DrivingOrder{order::Halt{}}})
    EXPECT_FALSE(order_needs_body(o));
  // The variants keep their numbers.
  EXPECT_EQ(DrivingOrder{order::Controls{}}.index(), 6u);
  EXPECT_EQ(DrivingOrder{order::Halt{}}.index(), 5u);
  // index() is the position in the variant's list of alternatives, so inserting or reordering
  // alternatives fails these checks even where the rest of the code still compiles.
  EXPECT_EQ(PursuitTarget{pursuit::Offset{}}.index(), 3u);
}

TEST(RoutePlan, StartsWithTheInitialValues) {
  const RoutePlan plan;
  EXPECT_EQ(plan.state, 0u);
  EXPECT_EQ(plan.last_reverse, 2);
  EXPECT_EQ(plan.lane, 1u);
  EXPECT_EQ(plan.speed_factor, 1.0f);
  EXPECT_EQ(plan.pace, 1.0f);
  // isinf also accepts negative infinity, hence the separate sign check. A timer at plus infinity
  // is above any finite limit from the start.
  EXPECT_TRUE(std::isinf(plan.scan_timer) && plan.scan_timer > 0);
  EXPECT_TRUE(plan.age_running);
  EXPECT_EQ(plan.end_reason, 255);
  EXPECT_FALSE(plan.controls);
  EXPECT_TRUE(std::holds_alternative<manoeuvre::None>(plan.manoeuvre));
  EXPECT_TRUE(plan.hit_marks.empty() && plan.ahead_obstacles.empty() && plan.manoeuvre_history.empty());
  // Equality is field by field.
  RoutePlan other = plan;
  EXPECT_EQ(other, plan);
  // The plan held manoeuvre::None, so this changes the active alternative and not just a value
  // inside it.
  other.manoeuvre = manoeuvre::Turn{1, -0.5f, {}, 4, 0};
  EXPECT_NE(other, plan);
  other = plan;
  // One extra list entry, with the other fields equal again after the reset, must be enough to
  // make the plans differ.
  other.holds.push_back({12, 0x21});
  EXPECT_NE(other, plan);
}

TEST(CarIdKeys, HashAndOrderByTheNumber) {
  // The repeated CarId{1} collapses into one entry only if equal ids also hash alike.
  std::unordered_set<CarId> set{CarId{1}, CarId{2}, CarId{1}};
  EXPECT_EQ(set.size(), 2u);
  std::map<CarId, int> by_id{{CarId{9}, 0}, {CarId{3}, 1}};
  EXPECT_EQ(by_id.begin()->first, CarId{3});
  // Ordering is numeric: compared as text, "10" would come before "2".
  EXPECT_TRUE(CarId{2} < CarId{10});
  EXPECT_EQ(debug_text(CarId{1}), "CarId(1)");
  EXPECT_EQ(debug_text(CarId{17}), "CarId(17)");
}

}  // namespace
}  // namespace brenvik::game::traffic
