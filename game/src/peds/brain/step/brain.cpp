#include "brenvik/game/peds/brain/step/brain.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/brain/step/activities.hpp"
#include "brenvik/game/peds/brain/step/alarm.hpp"
#include "brenvik/game/peds/brain/step/crossing.hpp"
#include "brenvik/game/peds/brain/step/danger.hpp"
#include "brenvik/game/peds/brain/step/falls.hpp"
#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/activity_rules.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/peds/mod/vec_math.hpp"
#include "brenvik/game/peds/original/walk_original.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

using namespace peds_math;

namespace {

constexpr float max_lat = 1.1f;

PedHandlerTable make_default_handlers() {
  PedHandlerTable table;
  table[activity_index<activity::Walk>()] = handle_walk;
  table[activity_index<activity::Idle>()] = handle_idle;
  table[activity_index<activity::Blocked>()] = handle_blocked;
  table[activity_index<activity::Watch>()] = handle_watch;
  table[activity_index<activity::Wait>()] = handle_wait_cross;
  table[activity_index<activity::Cross>()] = handle_cross;
  table[activity_index<activity::ToPavement>()] = handle_to_pavement;
  table[activity_index<activity::Unstick>()] = handle_unstick;
  table[activity_index<activity::KeepAway>()] = handle_keep_away;
  table[activity_index<activity::Flee>()] = handle_flee;
  table[activity_index<activity::Cower>()] = handle_cower;
  table[activity_index<activity::HandsUp>()] = handle_hands_up;
  table[activity_index<activity::Curious>()] = handle_curious;
  table[activity_index<activity::StepAside>()] = handle_step_aside;
  table[activity_index<activity::Dive>()] = handle_dive;
  table[activity_index<activity::Flatten>()] = handle_flatten;
  table[activity_index<activity::Knocked>()] = handle_knocked;
  table[activity_index<activity::Down>()] = handle_down;
  table[activity_index<activity::GetUp>()] = handle_get_up;
  table[activity_index<activity::Hold>()] = handle_hold;
  table[activity_index<activity::GoTo>()] = handle_go_to;
  table[activity_index<activity::OutOfCar>()] = handle_out_of_car;
  table[activity_index<activity::Dead>()] = handle_dead;
  return table;
}

// Step 1: the timers.
void advance_timers(Ped& p, float dt) {
  p.state_time += dt;
  p.since_dive += dt;
  p.since_bark += dt;
  p.fear = core::fmax(p.fear - dt, 0.0f);
  if (p.alarmed) {
    const float a = *p.alarmed + dt;
    if (a < 30.0f) p.alarmed = a;
    else p.alarmed.reset();
  }
}

// Step 2: the condition of the health block.
void advance_condition(Ped& p, float dt) {
  const float hk = std::isfinite(dt) ? core::fclamp(dt, 0.0f, 1.0f) : 0.0f;
  Vitals& v = p.vitals;
  if (v.health > 0) {
    v.since_hit += hk;
    v.stagger = core::fmax(v.stagger - hk, 0.0f);
    if (v.regen > 0) {
      const float sum = v.health + hk * v.regen;
      v.health = std::isnan(v.max_health) ? sum : (sum < v.max_health ? sum : v.max_health);
    }
    v.taken = 0;
  } else {
    v.down_time += hk;
  }
  if (v.health <= 0 || is_dead(p.state)) p.corpse_time += dt;
  if (!std::holds_alternative<activity::Knocked>(p.state)) p.push = {};
}

// The alternate walker's way back onto the lane after a wall push. A lane point behind the wall
// and out of sight, near (the lane's width) or far (across a street, round a block), is walked
// back to round the wall, never jumped to: a step onto it would cross the wall in one tick.
void put_back_on_lane(Ped& p, const FootwayGraph& graph, const FrameCollision& collision, const Vec3& before_push) {
  const PavementLane& lane = lane_at(graph, *p.lane);
  const Vec3 t = lane_point_at(lane, p.s).tangent;
  p.s = core::fmin(core::fmax(p.s + dot(t, sub(p.pos, before_push)), 0.0f), lane.length);
  const Vec3 n = p.walls.contact_normal;
  const float side = 0.3f * dot(n, lane_side(t));
  p.lat = core::fclamp(p.lat + side, -max_lat, max_lat);
  p.home_lat = core::fclamp(p.home_lat + side, -max_lat, max_lat);
  const Vec3 at = lane_point_at(lane, p.s).point;
  if (dot(n, sub(at, p.pos)) < 0 && distance_2d(at, p.pos) > 0.3f && !can_see(collision, p.pos, at)) {
    const std::uint32_t lane_id = *p.lane;
    p.lane.reset();
    p.lat = 0;
    p.pair_side = 0;
    enter_activity(p, activity::ToPavement{lane_id, p.s, p.dir, at, p.pos, 0, false});
  }
}

// Step 9: walls, the lane put-back and the stuck rule.
void world_contact(PedsState& state, std::size_t index, float dt, const PedStepInput& input, const Vec3& previous) {
  Ped& p = state.peds[index];
  if (holds_any<activity::Flatten, activity::Down, activity::Hold, activity::OutOfCar, activity::Dead>(p.state) ||
      p.claimed || !input.collision) {
    p.walls.touched = false;
    return;
  }
  const FrameCollision& collision = *input.collision;
  const Vec3 before_push = p.pos;
  Vec3 current = p.pos;
  const Vec3 pushed = push_out_of_walls(p.walls, collision, previous, current, dt);
  const bool alt = state.config.alt_walker != 0;
  if (p.walls.touched) {
    p.pos = pushed;
    const Vec3 n = p.walls.contact_normal;
    const float into = dot(p.vel, n);
    if (into < 0) p.vel = sub(p.vel, scale(n, into));
    if (alt && p.lane && holds_any<activity::Walk, activity::KeepAway, activity::Flee>(p.state))
      put_back_on_lane(p, footways_of(state), collision, before_push);
  }
  if (!alt) {
    const bool back_to_footway =
        holds_any<activity::Walk, activity::Blocked>(p.state) && !p.scripted && p.walls.touched;
    if (back_to_footway) return_to_footway(state, index, false, input);
    else check_stuck(state, index, dt);
  } else if (check_stuck(state, index, dt)) {
    return_to_footway(state, index, false, input);
  }
}

// Steps 3 to 7: cars, the pending reaction, aiming players, keep-away zones and the bark mood.
void perceive(PedsState& state, std::size_t index, float dt, const PedStepInput& input) {
  {
    const Ped& p = state.peds[index];
    if (!holds_any<activity::OutOfCar, activity::Knocked>(p.state) && !input.cars.empty())
      perceive_cars(state, index, input);
  }
  {
    const Ped& p = state.peds[index];
    if (!std::holds_alternative<activity::OutOfCar>(p.state) && !p.scripted) {
      take_pending_reaction(state, index, dt);
      notice_aiming_players(state, index, input);
      notice_keep_away_zones(state, index);
    }
  }
  update_bark_mood(state, index);
}

// Step 10: non-finite motion is put back where the pedestrian can be.
BrainEnd repair(PedsState& state, std::size_t index) {
  Ped& p = state.peds[index];
  if (finite(p.pos) && finite(p.vel)) return BrainEnd::stepped;
  p.vel = {};
  if (p.lane) {
    const LanePoint at = lane_point_at(lane_at(footways_of(state), *p.lane), p.s);
    p.pos = add(at.point, scale(lane_side(at.tangent), p.lat));
    if (finite(p.pos)) return BrainEnd::stepped;
  }
  if (finite(state.own_focus.position)) {
    p.pos = state.own_focus.position;
    return BrainEnd::stepped;
  }
  state.held_ids.erase(p.id.value);
  state.rider_ids.erase(p.id.value);
  ped_despawn(state, index);
  return BrainEnd::despawned;
}

}  // namespace

const PedHandlerTable& default_ped_handlers() {
  static const PedHandlerTable table = make_default_handlers();
  return table;
}

BrainEnd ped_brain_step(PedsState& state, std::size_t index, float dt, const PedStepInput& input,
                        const PedHandlerTable& handlers) {
  {
    Ped& p = state.peds.at(index);
    advance_timers(p, dt);
    advance_condition(p, dt);
  }
  perceive(state, index, dt, input);
  const Vec3 previous = state.peds[index].pos;
  const std::size_t which = state.peds[index].state.index();
  const HandlerEnd end = handlers[which] ? handlers[which](BrainCall{state, index, dt, input}) : HandlerEnd::contact;
  if (end == HandlerEnd::contact) world_contact(state, index, dt, input, previous);
  const BrainEnd ended = repair(state, index);
  peds_note_moved(state, index);
  return ended;
}

PedBox separation_box(const Vec3& p) {
  constexpr float reach = 0.66f + 0.04f;  // separation_push's reach, and a margin for rounding
  return {p.x - reach, p.x + reach, p.z - reach, p.z + reach};
}

Vec3 separation_push(const PedsState& state, std::size_t index, const std::vector<std::uint32_t>& near) {
  const Ped& self = state.peds[index];
  // A record the built grid lists has its place now in its cell's arrays and its motion (down
  // or not) beside them, compact where the records are not: read there, else the record.
  const PedGridPlaces& grid = state.grid_places;
  const std::size_t listed = grid.built ? grid.cell_of.size() : 0;
  Vec3 push;
  for (const std::uint32_t j : near) {
    if (j == index || j >= state.peds.size()) continue;
    float ox, oz;
    if (j < listed && grid.cell_of[j] != PedGridPlaces::none) {
      if (grid.motion[j].down) continue;
      const PedCellPlaces& cell = grid.cells[grid.cell_of[j]];
      ox = cell.x[grid.slot_of[j]];
      oz = cell.z[grid.slot_of[j]];
    } else {
      const Ped& other = state.peds[j];
      if (in_down_group(other.state)) continue;
      ox = other.pos.x;
      oz = other.pos.z;
    }
    const float dx = self.pos.x - ox, dz = self.pos.z - oz;
    if (dx * dx + dz * dz > separation_squared_reach) continue;  // beyond 0.67 m, before the square root
    const float d = hypot_2d(dx, dz);
    if (!(d > 1e-4f && d < 0.66f)) continue;
    const float k = (0.66f - d) * 2 / d;
    push.x += dx * k;
    push.z += dz * k;
  }
  return push;
}

namespace {

// a when c holds, else +0, without a branch (the compiler turns a plain select into one).
inline float kept_if(bool c, float a) {
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(a) & (0u - static_cast<std::uint32_t>(c)));
}

}  // namespace

// The neighbours within the reach come from the grid's scan with a test that has no strip: it
// keeps, of the records the box lists and in their order, exactly those other than self and
// within the records whose squared offset is at most the reach (the scan squares place - at,
// which is -(at - place) to the bit). Of a kept one, `ahead` and `side` are its offset along x
// and z: ahead is 1 * a + 0 * b for a = place.x - at.x, which is a but for one case, +0 where a is
// -0 (and b not below zero); so at - place is their negation but for the sign of a zero. Such a
// zero term is dx * f = ±0, and adding ±0 leaves the push as it was: the push is never -0 (it
// starts at +0, +0 + -0 is +0, and an exact cancellation gives +0). So the push is
// separation_push's to the bit. One that takes no part (down, or too close or too far to push)
// adds +0, masked without a branch: a crowd's neighbours push or not at random.
Vec3 near_peds_push(PedsState& state, std::size_t index) {
  const Vec3 at = state.peds[index].pos;
  const PedStripTest within = reach_only_test(at.x, at.z, separation_squared_reach);
  std::vector<PedNeighbour> kept = std::move(state.scratch_kept);
  const std::size_t m = peds_near_or_ahead(state, index, separation_box(at), within, kept);
  const PedGridPlaces& grid = state.grid_places;
  const PedNeighbour* const neighbours = kept.data();
  Vec3 push;
  for (std::size_t k = 0; k < m; ++k) {
    const PedNeighbour& n = neighbours[k];
    const bool down = n.motion_kept ? grid.motion[n.index].down : in_down_group(state.peds[n.index].state);
    const float dx = -n.ahead, dz = -n.side;
    const float d = hypot_2d(dx, dz);
    const bool pushes = !down & (d > 1e-4f) & (d < 0.66f);
    const float f = (0.66f - d) * 2 / d;
    push.x += kept_if(pushes, dx * f);
    push.z += kept_if(pushes, dz * f);
  }
  state.scratch_kept = std::move(kept);
  return push;
}

void settle_on_lane(PedsState& state, std::size_t index, float dt) {
  const Vec3 wanted = scale(near_peds_push(state, index), 1.5f);
  Ped& p = state.peds[index];
  const FootwayGraph& graph = footways_of(state);
  const Vec3 moved = steer_ped(p, wanted, dt, graph);
  advance_on_lane(p, graph, moved);
  if (p.lane) {
    const LanePoint at = lane_point_at(lane_at(graph, *p.lane), p.s);
    p.lat = core::fclamp(dot(sub(p.pos, at.point), lane_side(at.tangent)), -max_lat, max_lat);
  }
}

void follow_ground(Ped& p, const FrameCollision* collision, float dt) {
  p.probe_timer -= dt;
  if ((p.probe_timer <= 0 || !p.ground) && collision) {
    p.probe_timer = 0.25f;
    if (const auto h = collision->frame_ground_height(add(p.pos, {0, 1.2f, 0}), 0.0f)) p.ground = *h;
  }
  if (!std::holds_alternative<activity::Knocked>(p.state) && p.ground)
    p.pos.y += (*p.ground - p.pos.y) * (1 - std::exp(-10 * dt));
}

bool can_see(const FrameCollision& collision, const Vec3& a, const Vec3& b) {
  const float l = distance(b, a);
  if (l < 0.001f) return true;
  return !collision.frame_segment_cast(add(a, {0, 1, 0}), scale(sub(b, a), 1.0f / l), l - 0.3f).hit();
}

}  // namespace brenvik::game
