/*
 * Checks how a pedestrian's activity, fear and state time become the clip kind to show, and how
 * its place, speed and timing are carried over with it. Small helpers build pedestrians in which
 * only the fields a case needs are set, and the tests compare the returned PedAnimState with what
 * is expected. Nothing is read from disc and no state is shared, so the tests can run in any
 * order.
 */
#include "brenvik/sim/peds/ped_anim_state.hpp"

#include <gtest/gtest.h>

#include "brenvik/game/peds/mod/peds_state.hpp"

namespace brenvik::sim {
namespace {

namespace act = game::activity;
namespace kind = game::anim_kind;
namespace pace = game::cross_pace;
using game::IdleKind;

// Fields not given here keep their defaults, so a case that sets no ride, position or velocity
// tests the activity alone.
game::Ped ped_doing(game::PedActivity activity, float fear = 0.0f, float state_time = 0.0f) {
  game::Ped ped;
  ped.state = std::move(activity);
  ped.fear = fear;
  ped.state_time = state_time;
  return ped;
}

act::Cross crossing(game::CrossPace p) {
  act::Cross c;
  c.pace = p;
  return c;
}

// The time goes into the motion, not into the pedestrian's own state time, so a test can tell
// which of the two is used.
act::OutOfCar out_of_car(std::uint32_t clip, bool mirror, bool corpse, float time = 0.0f) {
  act::OutOfCar a;
  a.motion.clip = clip;
  a.motion.mirror = mirror;
  a.motion.time = time;
  a.corpse = corpse;
  return a;
}

TEST(PedAnimState, EveryActivityShowsItsClipKind) {
  struct Case {
    game::Ped ped;
    PedClipKind kind;
  };
  act::Curious curious_watching;
  curious_watching.watch = 0.5f;
  act::GoTo running;
  running.run = true;
  // Fear turns a walk into a run only for Walk and for a crossing at walking pace, where even 0.01
  // is enough. ToPavement, Unstick and KeepAway still walk at 0.9, and a crossing on Hold stands
  // still at 0.5. Curious depends on the state time: 3.99 runs and 4.0 walks, but a watch of 0.5
  // makes it look around even at 1.0, when it would otherwise run. A corpse out of a car shows up
  // as the last field of CarClip.
  const std::vector<Case> cases = {
      {ped_doing(act::Walk{}), kind::Walk{}},
      {ped_doing(act::Walk{}, 0.01f), kind::Run{}},
      {ped_doing(act::Idle{IdleKind::Yawn}), kind::Idle{IdleKind::Yawn}},
      {ped_doing(act::Idle{IdleKind::Fist}), kind::Idle{IdleKind::Fist}},
      {ped_doing(act::Blocked{}), kind::Idle{IdleKind::Stand}},
      {ped_doing(act::Wait{}), kind::Idle{IdleKind::Stand}},
      {ped_doing(act::Hold{}), kind::Idle{IdleKind::Stand}},
      {ped_doing(act::Watch{}), kind::Idle{IdleKind::Look}},
      {ped_doing(crossing(pace::Walk{})), kind::Walk{}},
      {ped_doing(crossing(pace::Walk{}), 0.5f), kind::Run{}},
      {ped_doing(crossing(pace::Hurry{})), kind::Run{}},
      {ped_doing(crossing(pace::Hold{}), 0.5f), kind::Idle{IdleKind::Stand}},
      {ped_doing(crossing(pace::Back{})), kind::Run{}},
      {ped_doing(crossing(pace::Dive{true, 0.2f})), kind::Dive{true}},
      {ped_doing(crossing(pace::Dive{false, 0.2f})), kind::Dive{false}},
      {ped_doing(act::ToPavement{}, 0.9f), kind::Walk{}},
      {ped_doing(act::Unstick{}, 0.9f), kind::Walk{}},
      {ped_doing(act::KeepAway{}, 0.9f), kind::Walk{}},
      {ped_doing(act::Flee{}), kind::Run{}},
      {ped_doing(act::Cower{}), kind::Cower{}},
      {ped_doing(act::HandsUp{}), kind::HandsUp{}},
      {ped_doing(act::Curious{}, 0.0f, 3.99f), kind::Run{}},
      {ped_doing(act::Curious{}, 0.0f, 4.0f), kind::Walk{}},
      {ped_doing(curious_watching, 0.0f, 1.0f), kind::Idle{IdleKind::Look}},
      {ped_doing(act::StepAside{}), kind::StepAside{}},
      {ped_doing(act::Dive{true, 0}), kind::Dive{true}},
      {ped_doing(act::Flatten{}), kind::Flatten{}},
      {ped_doing(act::Knocked{}), kind::Fall{}},
      {ped_doing(act::Down{}), kind::Down{}},
      {ped_doing(act::GetUp{}), kind::GetUp{}},
      {ped_doing(act::GoTo{}), kind::Walk{}},
      {ped_doing(running), kind::Run{}},
      {ped_doing(out_of_car(1970, true, false)), kind::CarClip{1970, true, false}},
      {ped_doing(out_of_car(752, false, true)), kind::CarClip{752, false, true}},
      {ped_doing(act::Dead{}), kind::Dead{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(game::debug_text(c.ped.state) + " fear " + std::to_string(c.ped.fear));
    EXPECT_EQ(ped_anim_state(c.ped).kind, c.kind) << game::debug_text(ped_anim_state(c.ped).kind);
  }
}

TEST(PedAnimState, TwoCarClipsDifferInTheirKind) {
  // Both have the same time and flags and differ only in the clip number, so that number alone
  // must make the kinds unequal.
  const auto a = ped_anim_state(ped_doing(out_of_car(1970, false, false, 0.75f)));
  const auto b = ped_anim_state(ped_doing(out_of_car(1977, false, false, 0.75f)));
  EXPECT_NE(a.kind, b.kind);
  EXPECT_EQ(game::debug_text(a.kind), "CarClip { clip: 1970, mirror: false, limp: false }");
  // Out of a car, the clip's own time is the state time.
  EXPECT_EQ(a.state_time, 0.75f);
}

TEST(PedAnimState, CopiesWhereAndHowFastThePedestrianIs) {
  game::Ped ped = ped_doing(act::Walk{}, 0.0f, 2.5f);
  ped.id = game::PedId{77};
  ped.model = 5;
  ped.pos = {1, 2, 3};
  ped.heading = 0.5f;
  // Over the ground this is the square root of 9 + 16, which is 5. With the 40 of vertical speed
  // it would be about 40.3, so a mistake cannot hide in rounding.
  ped.vel = {3, 40, 4};
  ped.walked = 12.5f;
  const PedAnimState on_foot = ped_anim_state(ped);
  EXPECT_EQ(on_foot.id, 77u);
  EXPECT_EQ(on_foot.model, 5u);
  EXPECT_EQ(on_foot.position, (game::Vec3{1, 2, 3}));
  EXPECT_EQ(on_foot.heading, 0.5f);
  EXPECT_EQ(on_foot.speed, 5.0f);  // the vertical speed left out
  EXPECT_EQ(on_foot.state_time, 2.5f);
  // The gait runs on the distance walked, 12.5, and not on the state time of 2.5.
  EXPECT_EQ(on_foot.gait_time, 12.5f);
  EXPECT_EQ(on_foot.mount, PedMount{});
  // Until now the mount equalled a default PedMount. With a ride it is marked 1 and holds the six
  // slot values in their order.
  ped.ride = game::RideSlot{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ped_anim_state(ped).mount, (PedMount{1, {1, 2, 3, 4, 5, 6}}));
}

TEST(PedAnimState, TheLyingKinds) {
  // Each kind is wrapped in PedClipKind because the elements of a braced list must share one type.
  for (const PedClipKind& k : {PedClipKind{kind::Fall{}}, PedClipKind{kind::Down{}}, PedClipKind{kind::GetUp{}},
                               PedClipKind{kind::Dead{}}})
    EXPECT_TRUE(is_lying_kind(k)) << game::debug_text(k);
  // Flatten and Dive do not count as lying, nor does a car clip, even a limp one.
  for (const PedClipKind& k : {PedClipKind{kind::Walk{}}, PedClipKind{kind::Flatten{}}, PedClipKind{kind::Dive{true}},
                               PedClipKind{kind::CarClip{5, false, true}}})
    EXPECT_FALSE(is_lying_kind(k)) << game::debug_text(k);
}

}  // namespace
}  // namespace brenvik::sim
