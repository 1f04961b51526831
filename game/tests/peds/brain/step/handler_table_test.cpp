/*
 * Checks the activity handlers one at a time through ped_brain_step, on a single-lane scene from
 * the fixtures. The first test runs each sample activity for one step under two handler tables,
 * the default one and one that only settles the pedestrian, and compares the resulting activity,
 * position, velocity and heading. The second puts NaN and then infinity into the points the
 * handlers read, runs a second of steps and requires finite motion and no despawn. Both draw on
 * sample(), which must return the activity whose index it is given.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/peds/brain/step/brain.hpp"
#include "peds/brain/step/handler_fixtures.hpp"

namespace brenvik::game {
namespace {

using namespace handler_fixtures;

// What a pedestrian standing in for every behaviour would do: settle on its lane and keep its
// activity.
HandlerEnd settle_and_keep(const BrainCall& call) {
  settle_on_lane(call.state, call.index, call.dt);
  return HandlerEnd::contact;
}

// One pedestrian of each activity, in a situation where its own rules move it or change it.
PedActivity sample(std::size_t index) {
  // Wait and Cross below share this turn; it leads to lane 0, the lane both tests mark as
  // populated.
  Turn across;
  across.to = 0;
  across.dir = 1;
  across.crossing = true;
  switch (index) {
    case activity_index<activity::Walk>(): return activity::Walk{};
    case activity_index<activity::Idle>(): return activity::Idle{IdleKind::Look, 0.01f};
    case activity_index<activity::Blocked>(): return activity::Blocked{0, true};
    // The timer of 0.01 s is shorter than the step of 1/30 s (about 0.033 s) in one_step, so it
    // runs out within that single step.
    case activity_index<activity::Watch>(): return activity::Watch{{50, 0, 9}, 0.01f};
    case activity_index<activity::Wait>(): return activity::Wait{across, 0};
    case activity_index<activity::Cross>(): return activity::Cross{{50, 0, 0}, {50, 0, 9}, across, cross_pace::Walk{}};
    case activity_index<activity::ToPavement>(): return activity::ToPavement{0, 20, 1, {20, 0, 0}, {60, 0, 5}, 0, true};
    case activity_index<activity::Unstick>(): return activity::Unstick{{55, 0, 3}, 1.5f};
    case activity_index<activity::KeepAway>(): return activity::KeepAway{{53, 0, 0}, 5};
    case activity_index<activity::Flee>(): return activity::Flee{{53, 0, 0}};
    case activity_index<activity::Cower>(): return activity::Cower{{53, 0, 0}, 0.01f};
    case activity_index<activity::HandsUp>(): return activity::HandsUp{0.01f};
    case activity_index<activity::Curious>(): return activity::Curious{{70, 0, 5}, 1.5f, false, std::nullopt};
    case activity_index<activity::StepAside>(): return activity::StepAside{{50, 0, 2}, 2};
    case activity_index<activity::Dive>(): return activity::Dive{true, 0.9f};
    case activity_index<activity::Flatten>(): return activity::Flatten{0.01f};
    case activity_index<activity::Knocked>(): return activity::Knocked{0};
    case activity_index<activity::Down>(): return activity::Down{0.01f};
    case activity_index<activity::GetUp>(): return activity::GetUp{0.01f};
    case activity_index<activity::Hold>(): return activity::Hold{};
    case activity_index<activity::GoTo>(): return activity::GoTo{{58, 0, 4}, true};
    case activity_index<activity::OutOfCar>(): return activity::OutOfCar{ClipMotion{5, 0, 0}, {52, 0, 0}, false};
    case activity_index<activity::Dead>(): return activity::Dead{};
    // An activity without a case of its own ends up here as Walk, and the index assertion in the
    // first test then fails for it.
    default: return activity::Walk{};
  }
}

// Equality is member by member and exact, with no tolerance. That works because both runs being
// compared start from identical values.
struct Outcome {
  PedActivity state;
  Vec3 pos, vel;
  float heading = 0;
  bool operator==(const Outcome&) const = default;
};

// Builds a fresh scene on each call, so nothing carries over from one table's run to the next.
Outcome one_step(std::size_t index, const PedHandlerTable& table) {
  Scene scene(one_lane());
  scene.state.populated_lanes[0] = true;
  Ped& p = scene.walker(0, 50, 1, 0);
  p.state = sample(index);
  p.fear = 5;
  p.threat = {53, 0, 0};
  p.vel = {0.5f, 0, 0.5f};
  p.state_time = 0.5f;
  if (index == activity_index<activity::Dead>()) p.vitals.health = 0;
  // Scene::step takes no handler table, so its preparation is repeated here by hand: the cars are
  // handed over and pedestrian 0 is entered in the grid under its 3 m cell.
  scene.input.cars = scene.cars;
  scene.state.ped_grid[focus_cell_of(p.pos, 3)] = {0};
  ped_brain_step(scene.state, 0, 1.0f / 30, scene.input, table);
  return {p.state, p.pos, p.vel, p.heading};
}

TEST(HandlerTable, EveryActivityHasItsOwnHandlerAndNoneFallsBackToSettlingInPlace) {
  const PedHandlerTable& table = default_ped_handlers();
  PedHandlerTable interim;
  // Filling every entry lets the same loop index both tables with any activity.
  for (PedHandler& h : interim) h = settle_and_keep;
  ASSERT_EQ(table.size(), ped_activity_count);
  for (std::size_t i = 0; i < ped_activity_count; ++i) {
    SCOPED_TRACE(debug_text(sample(i)));
    // Asserted before the step below, so that an empty entry ends the test instead of being
    // called.
    ASSERT_TRUE(table[i]);
    ASSERT_EQ(sample(i).index(), i);
    const Outcome own = one_step(i, table), settled = one_step(i, interim);
    // NaN compares unequal even to itself, so without this check a handler producing NaN would
    // satisfy the EXPECT_NE below.
    EXPECT_TRUE(peds_math::finite(own.pos) && peds_math::finite(own.vel) && std::isfinite(own.heading));
    // Hold's own rule is to settle on the lane and nothing else.
    if (i == activity_index<activity::Hold>()) EXPECT_EQ(own, settled);
    else EXPECT_NE(own, settled);
  }
}

}  // namespace
}  // namespace brenvik::game

namespace brenvik::game {
namespace {

// Every point of the activity, the threat, the pending reaction and the cars not finite: each
// handler passes over what it cannot use and leaves the pedestrian finite.
PedActivity with_bad_points(PedActivity state, const Vec3& bad) {
  // The requires tests pick out the members each activity type has, and the other branches are
  // discarded at compile time. A point added under a new name needs its own line here, or it keeps
  // its finite sample value.
  std::visit(
      [&](auto& a) {
        if constexpr (requires { a.at; }) a.at = bad;
        if constexpr (requires { a.from; }) a.from = bad;
        if constexpr (requires { a.to; }) {
          // Some type may use this name for something other than a point; the assignment is
          // compiled only where the member is declared as Vec3.
          if constexpr (std::is_same_v<decltype(a.to), Vec3>) a.to = bad;
        }
        if constexpr (requires { a.waypoint; }) a.waypoint = bad;
        if constexpr (requires { a.target; }) a.target = bad;
      },
      state);
  return state;
}

TEST(HandlerTable, PointsThatAreNotFiniteLeaveEveryPedestrianFinite) {
  // The two values fail differently: ordered comparisons with NaN are false, while infinity
  // compares normally but turns into NaN when subtracted from itself.
  for (const float bad : {NAN, INFINITY}) {
    const Vec3 point{bad, 0, bad};
    for (std::size_t i = 0; i < ped_activity_count; ++i) {
      SCOPED_TRACE(debug_text(sample(i)));
      Scene scene(one_lane());
      scene.state.populated_lanes[0] = true;
      // The area spans 1000 to either side of the origin, so the pedestrian at x 50, z 20 starts
      // inside it.
      scene.state.keep_away.push_back({-1000, -1000, 1000, 1000, point});
      // Off the footways, with no finite place to be put back at: a pedestrian whose motion
      // became non-finite would be despawned by the repair.
      scene.state.own_focus.position = point;
      Ped& p = scene.at({50, 0, 20});
      p.state = with_bad_points(sample(i), point);
      p.fear = 5;
      p.threat = point;
      p.pending = {0, 1, point};
      scene.input.own.player.presence = 1;
      scene.input.own.player.position = point;
      scene.input.own.player.aim_origin = point;
      scene.input.own.player.aim_direction = {0, 0, 1};
      // The second car has a finite position, 19 m from the pedestrian in z, so a check on
      // position alone would not reject it and its bad velocity still counts.
      scene.cars = {car_at(point, {bad, 0, 0}, {1, 0, 0}), car_at({50, 0, 1}, {0, 0, bad}, {0, 0, 1})};
      // Around thirty steps, so a bad value left by one step is carried into the next.
      scene.run(1);
      // Asserted before p is read again, because the reference is only good while its pedestrian
      // is still in the list.
      ASSERT_EQ(scene.state.peds.size(), 1u);
      EXPECT_TRUE(scene.events<sim_event::Despawned>().empty());
      EXPECT_TRUE(peds_math::finite(p.pos) && peds_math::finite(p.vel) && std::isfinite(p.heading) &&
                  std::isfinite(p.s) && std::isfinite(p.lat));
    }
  }
}

}  // namespace
}  // namespace brenvik::game
