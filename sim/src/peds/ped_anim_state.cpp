/*
 * Derives the animation side of a pedestrian from its game state, without changing it. KindOf maps
 * the current activity to a clip kind, and ped_anim_state joins that kind with the model,
 * position, heading and times that posing works from. The result is a snapshot, to be taken again
 * once the pedestrian has changed.
 */
#include "brenvik/sim/peds/ped_anim_state.hpp"

#include <cmath>

#include "brenvik/game/peds/mod/peds_state.hpp"

namespace brenvik::sim {
namespace {

namespace act = game::activity;
namespace kind = game::anim_kind;

// Curious pedestrians run to what they want to see for their first 4 seconds.
constexpr float curious_run_time = 4.0f;

// Refers to the pedestrian because some activities also depend on its fear or state time. There is
// no catch-all overload, so a new activity needs one of its own here.
struct KindOf {
  const game::Ped& ped;

  // Any fear above 0 turns the walk into a run; zero or NaN fear walks.
  PedClipKind gait() const { return ped.fear > 0.0f ? PedClipKind{kind::Run{}} : PedClipKind{kind::Walk{}}; }
  static PedClipKind stand() { return kind::Idle{game::IdleKind::Stand}; }

  PedClipKind operator()(const act::Walk&) const { return gait(); }
  PedClipKind operator()(const act::Idle& a) const { return kind::Idle{a.kind}; }
  PedClipKind operator()(const act::Blocked&) const { return stand(); }
  PedClipKind operator()(const act::Wait&) const { return stand(); }
  PedClipKind operator()(const act::Hold&) const { return stand(); }
  PedClipKind operator()(const act::Watch&) const { return kind::Idle{game::IdleKind::Look}; }
  PedClipKind operator()(const act::Cross& a) const {
    // A local struct has no access to the outer object by itself, so it carries a reference to
    // reach gait().
    struct Pace {
      const KindOf& of;
      PedClipKind operator()(const game::cross_pace::Walk&) const { return of.gait(); }
      PedClipKind operator()(const game::cross_pace::Hurry&) const { return kind::Run{}; }
      PedClipKind operator()(const game::cross_pace::Hold&) const { return stand(); }
      PedClipKind operator()(const game::cross_pace::Back&) const { return kind::Run{}; }
      PedClipKind operator()(const game::cross_pace::Dive& d) const { return kind::Dive{d.left}; }
    };
    return std::visit(Pace{*this}, a.pace);
  }
  // This and the next two walk whatever the fear, unlike act::Walk.
  PedClipKind operator()(const act::ToPavement&) const { return kind::Walk{}; }
  PedClipKind operator()(const act::Unstick&) const { return kind::Walk{}; }
  PedClipKind operator()(const act::KeepAway&) const { return kind::Walk{}; }
  PedClipKind operator()(const act::Flee&) const { return kind::Run{}; }
  PedClipKind operator()(const act::Cower&) const { return kind::Cower{}; }
  PedClipKind operator()(const act::HandsUp&) const { return kind::HandsUp{}; }
  PedClipKind operator()(const act::Curious& a) const {
    // Watching comes first, so the running time matters only while still on the way: at 3.9
    // seconds the pedestrian runs, at 4.0 it walks.
    if (a.watch) return kind::Idle{game::IdleKind::Look};
    return ped.state_time < curious_run_time ? PedClipKind{kind::Run{}} : PedClipKind{kind::Walk{}};
  }
  PedClipKind operator()(const act::StepAside&) const { return kind::StepAside{}; }
  PedClipKind operator()(const act::Dive& a) const { return kind::Dive{a.left}; }
  PedClipKind operator()(const act::Flatten&) const { return kind::Flatten{}; }
  PedClipKind operator()(const act::Knocked&) const { return kind::Fall{}; }
  PedClipKind operator()(const act::Down&) const { return kind::Down{}; }
  PedClipKind operator()(const act::GetUp&) const { return kind::GetUp{}; }
  PedClipKind operator()(const act::GoTo& a) const { return a.run ? PedClipKind{kind::Run{}} : PedClipKind{kind::Walk{}}; }
  PedClipKind operator()(const act::OutOfCar& a) const {
    return kind::CarClip{a.motion.clip, a.motion.mirror, a.corpse};
  }
  PedClipKind operator()(const act::Dead&) const { return kind::Dead{}; }
};

}  // namespace

PedClipKind ped_clip_kind(const game::Ped& ped) { return std::visit(KindOf{ped}, ped.state); }

PedAnimState ped_anim_state(const game::Ped& ped) {
  PedAnimState state{.kind = ped_clip_kind(ped)};
  state.model = ped.model;
  // Without a ride the mount keeps its default value.
  if (ped.ride) state.mount = {1, *ped.ride};
  state.id = ped.id.value;
  state.position = ped.pos;
  state.heading = ped.heading;
  const auto* out_of_car = std::get_if<act::OutOfCar>(&ped.state);
  // Leaving a car is timed by the motion's own clock, so that the clip follows the motion and not
  // the time since the state began.
  state.state_time = out_of_car ? out_of_car->motion.time : ped.state_time;
  // Only ground speed counts, so a fall adds nothing: x 3 and z 4 give 5 whatever y is.
  state.speed = std::sqrt(ped.vel.x * ped.vel.x + ped.vel.z * ped.vel.z);
  state.gait_time = ped.walked;
  return state;
}

// A CarClip does not count as lying, even when it carries a corpse.
bool is_lying_kind(const PedClipKind& kind) {
  return std::holds_alternative<kind::Fall>(kind) || std::holds_alternative<kind::Down>(kind) ||
         std::holds_alternative<kind::GetUp>(kind) || std::holds_alternative<kind::Dead>(kind);
}

}  // namespace brenvik::sim
