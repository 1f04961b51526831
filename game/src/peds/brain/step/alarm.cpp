/*
 * Queues startled reactions on pedestrians round a point, notices walkers that make no headway,
 * and steers a pedestrian away from a place. A queued reaction sits in the pedestrian's pending
 * field until the brain step takes it. The stuck rule runs after the walls have been resolved, and
 * both it and the steering away read the wall contact that this leaves in p.walls. Random draws
 * come from the shared state.rng, so adding or reordering one shifts later results.
 */
#include "brenvik/game/peds/brain/step/alarm.hpp"

#include <cmath>
#include <numbers>

#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/brain/step/brain.hpp"
#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/peds/mod/vec_math.hpp"

namespace brenvik::game {

using namespace peds_math;

namespace {

template <class... A>
bool holds_any(const PedActivity& s) {
  return (std::holds_alternative<A>(s) || ...);
}

Vec3 unit_2d(float x, float z, bool& ok) {
  const float l = std::hypot(x, z);
  ok = l > 0 && std::isfinite(l);
  return ok ? Vec3{x / l, 0, z / l} : Vec3{};
}

}  // namespace

void alarm_peds_near(PedsState& state, const Vec3& point, float radius, bool frightening, bool by_player) {
  for (std::size_t i = 0; i < state.peds.size(); ++i) {
    Ped& p = state.peds[i];
    // Written as a negation so that NaN health is skipped too; the radius test below does the same
    // for a NaN distance.
    if (!p.real || p.scripted || !(p.vitals.health > 0) || in_down_group(p.state)) continue;
    if (!(distance(p.pos, point) <= radius)) continue;
    const std::uint8_t kind = frightening ? 1 : (p.alarmed ? 1 : 0);
    // For a draw from 0 to 1 the delay runs from 0.05 to 0.35 s, which keeps a crowd from reacting
    // in unison.
    const float delay = state.rng.uniform() * 0.29999998f + 0.05f;
    // The sooner reaction wins: a waiting 0.30 s gives way to 0.12 s but not to 0.33 s. Kind 0
    // gives way whatever its delay.
    if (p.pending.kind == no_reaction || p.pending.kind == 0 || p.pending.delay > delay)
      p.pending = PendingReaction{delay, kind, point};
    if (frightening && by_player) ped_witness(state, i, Crime::Gunfire);
  }
}

bool check_stuck(PedsState& state, std::size_t index, float dt) {
  Ped& p = state.peds[index];
  StuckRecord& r = p.stuck;
  const bool walking = holds_any<activity::Walk, activity::Cross, activity::ToPavement, activity::KeepAway,
                                 activity::Flee, activity::Curious>(p.state);
  if (!walking || p.scripted) {
    r.timer = 0;
    r.count = 0;
    r.saved = p.pos;
    return false;
  }
  r.timer += dt;
  if (r.timer <= 3.0f) return false;
  r.timer = 0;
  // The saved place moves only after more than 2 m of progress, so creeping along still counts as
  // stuck. Failed checks come about 3 s apart: roughly 9 s in all when fleeing, 12 s otherwise.
  if (distance_2d(r.saved, p.pos) > 2.0f) {
    r.saved = p.pos;
    r.count = 0;
    return false;
  }
  ++r.count;
  const bool fleeing = holds_any<activity::KeepAway, activity::Flee>(p.state);
  if (r.count < (fleeing ? 3u : 4u)) return false;
  r.count = 0;
  // Aims off the touched wall, or straight backwards without one, as forward is (sin, cos) of the
  // heading.
  const Vec3 d = p.walls.touched ? p.walls.contact_normal : Vec3{-std::sin(p.heading), 0, -std::cos(p.heading)};
  const float u1 = state.rng.uniform(), u2 = state.rng.uniform();
  p.lane.reset();
  const Vec3 waypoint = add(add(p.pos, scale(d, 2)), {1.5f * u1 - 0.75f, 0, 1.5f * u2 - 0.75f});
  enter_activity(p, activity::Unstick{waypoint, 1.5f});
  return true;
}

std::optional<Vec3> lane_direction_behind(const PedsState& state, std::size_t index) {
  const Ped& p = state.peds[index];
  const float back_x = std::sin(p.heading + std::numbers::pi_v<float>);
  const float back_z = std::cos(p.heading + std::numbers::pi_v<float>);
  const FootwayGraph& graph = footways_of(state);
  std::optional<Vec3> tangent;
  float best = 0;
  for (const std::uint32_t l : open_populated_lanes(state)) {
    const PavementLane& lane = lane_at(graph, l);
    for (const float mark : lane.marks) {
      const LanePoint at = lane_point_at(lane, mark);
      // Keeps marks in the half-plane behind the heading; the small threshold drops those level
      // with the pedestrian.
      if (!((at.point.x - p.pos.x) * back_x + (at.point.z - p.pos.z) * back_z > 0.0001f)) continue;
      const Vec3 v = sub(at.point, p.pos);
      const float d2 = dot(v, v);
      if (!tangent || d2 < best) {
        tangent = at.tangent;
        best = d2;
      }
    }
  }
  if (!tangent) return std::nullopt;
  bool ok = false;
  const Vec3 t = unit_2d(tangent->x, tangent->z, ok);
  return ok ? t : Vec3{0, 0, 1};
}

void move_away_from(PedsState& state, std::size_t index, float dt, const FrameCollision* collision, const Vec3& from,
                    float speed) {
  Ped& p = state.peds[index];
  p.lane.reset();
  const WallCache& w = p.walls;
  const float reach = speed < 3.2f ? 0.6f : 0.9f;
  // A waypoint is held until reached, or until wall contact has a streak of 3, so the direction is
  // not redrawn every step.
  const bool keep_waypoint =
      p.waypoint && distance_2d(*p.waypoint, p.pos) >= reach && (!w.touched || w.streak < 3);
  if (!keep_waypoint) {
    bool ok = false;
    Vec3 dir = unit_2d(p.pos.x - from.x, p.pos.z - from.z, ok);
    if (!ok) dir = {std::sin(p.heading), 0, std::cos(p.heading)};
    if (w.touched) {
      const Vec3 n = w.contact_normal;
      // Picks the wall direction nearer to dir: n = (1, 0, 0) and dir = (-0.6, 0, 0.8) give +z.
      // The hug below leans slightly into the wall.
      const Vec3 slide = dir.x * n.z - dir.z * n.x >= 0 ? Vec3{n.z, 0, -n.x} : Vec3{-n.z, 0, n.x};
      const Vec3 hug = sub(slide, scale(n, 0.05f));
      const float l = length(hug);
      dir = l > 0 && std::isfinite(l) ? scale(hug, 1.0f / l) : hug;
    } else if (const auto t = lane_direction_behind(state, index)) {
      dir = dot(dir, *t) < 0 ? scale(*t, -1) : *t;
    }
    const float u1 = state.rng.uniform(), u2 = state.rng.uniform();
    p.waypoint = add(p.pos, scale(Vec3{dir.x + u1 * 0.5f - 0.25f, dir.y, dir.z + u2 * 0.5f - 0.25f}, 3));
  }
  // Running waits until free_time reaches 1.5; reach above still uses the speed asked for.
  if (speed >= 3.2f && w.free_time < 1.5f) speed = 2.0f;
  const float dx = p.waypoint->x - p.pos.x, dz = p.waypoint->z - p.pos.z;
  const float d = std::hypot(dx, dz);
  const Vec3 wish = d > 0.001f ? Vec3{dx / d * speed, 0, dz / d * speed} : Vec3{};
  steer_ped(p, wish, dt, footways_of(state));
  follow_ground(p, collision, dt);
}

}  // namespace brenvik::game
