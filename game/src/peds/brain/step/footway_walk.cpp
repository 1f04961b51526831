#include "brenvik/game/peds/brain/step/footway_walk.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/brain/step/brain.hpp"
#include "brenvik/game/peds/brain/step/crossing.hpp"
#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/activity_rules.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

using namespace peds_math;

namespace {

constexpr float look_ahead = 1.2f;
constexpr float max_lat = 1.1f;
constexpr float open_clearance = 1.1f;
const float probe_length = std::bit_cast<float>(0x3FB33334u);  // 1.4 m, the probe's own rounding
constexpr float ped_radius = 0.3f;
constexpr float player_radius = 0.4f;
constexpr float player_reach = 6.0f;

// Step 3: the free room on either side of the lane line, every 0.8 to 1.2 s.
void probe_clearance(Ped& p, const PavementLane& lane, const FrameCollision* collision, float dt) {
  p.clearance_timer -= dt;
  if (p.clearance_timer > 0) return;
  p.clearance_timer = 0.8f + 0.1f * static_cast<float>(p.id.value % 5);
  const LanePoint at = lane_point_at(lane, p.s);
  const Vec3 side = lane_side(at.tangent);
  const Vec3 origin = add(at.point, {0, 1.0f, 0});
  const auto room = [&](Vec3 direction) {
    if (!collision) return open_clearance;
    const FrameHit hit = collision->frame_segment_cast(origin, direction, probe_length);
    return hit.hit() ? core::fmax(hit.distance - 0.3f - 0.1f, 0.0f) : open_clearance;
  };
  p.clearance[0] = room(scale(side, -1));
  p.clearance[1] = room(side);
  p.home_lat = core::fclamp(p.home_lat, -p.clearance[0], p.clearance[1]);
}

// The box that holds every pedestrian that can steer a walker at p facing `forward` (its
// horizontal length f) with `side` its unit side: the obstacle strip ahead (less than 3 m ahead
// as the dot product with forward measures it, at most 0.95 m aside) and the separation reach.
// Unbounded when forward is too short to bound the strip.
PedBox obstacle_box(const Vec3& p, const Vec3& forward, const Vec3& side) {
  const float f = std::hypot(forward.x, forward.z);
  if (!(f >= 0.5f)) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {-inf, inf, -inf, inf};
  }
  const float ahead = 3.0f / f + 0.05f, aside = 0.95f + 0.05f;
  const Vec3 a = scale(forward, ahead / f);
  PedBox box = separation_box(p);
  for (const float u : {0.0f, 1.0f})
    for (const float v : {-aside, aside}) {
      const float x = p.x + u * a.x + v * side.x, z = p.z + u * a.z + v * side.z;
      box.x0 = core::fmin(box.x0, x - 0.05f);
      box.x1 = core::fmax(box.x1, x + 0.05f);
      box.z0 = core::fmin(box.z0, z - 0.05f);
      box.z1 = core::fmax(box.z1, z + 0.05f);
    }
  return box;
}

bool in_strip_ahead(const Vec3& forward, const Vec3& side, const Vec3& d, float radius) {
  const float ahead = dot_2d(forward, d);
  return ahead >= 0 && ahead < 3.0f && std::fabs(dot_2d(side, d)) <= radius + 0.3f + 0.35f;
}

// Step 6: the pedestrians around (not down) that stand in the strip ahead (no other steers the
// walker), then the players within 6 m. Returns how many of the obstacles are pedestrians.
std::size_t gather_obstacles(const PedsState& state, std::size_t index, const PedStepInput& input, const Vec3& forward,
                             const Vec3& side, std::vector<std::uint32_t>& near, std::vector<ObstacleRecord>& out) {
  const Ped& self = state.peds[index];
  peds_in_box_near(state, self.pos.x, self.pos.z, 1, obstacle_box(self.pos, forward, side), near);
  for (const std::uint32_t j : near) {
    if (j == index || j >= state.peds.size()) continue;
    const Ped& other = state.peds[j];
    if (in_down_group(other.state)) continue;
    if (!in_strip_ahead(forward, side, {other.pos.x - self.pos.x, 0, other.pos.z - self.pos.z}, ped_radius)) continue;
    out.push_back({other.pos, other.vel, ped_radius});
  }
  const std::size_t peds = out.size();
  const auto add_player = [&](const FocusPlayer& player, bool own) {
    if (!player_present(player, own) || player.player_flag) return;
    if (!finite(player.position) || !finite(player.velocity)) return;
    if (!(distance_2d(player.position, self.pos) <= player_reach)) return;
    out.push_back({player.position, player.velocity, player_radius});
  };
  add_player(input.own.player, true);
  for (const FocusRecord& r : input.others) add_player(r.player, false);
  return peds;
}

// Step 13: the way on at the lane end.
void take_lane_end(PedsState& state, std::size_t index, const PedStepInput& input, const FootwayGraph& footways,
                   std::optional<Vec3> threat) {
  Ped& p = state.peds[index];
  const Vec3 actual = p.pos;
  Vec3 here = p.pos;
  if (p.lane) {
    const LanePoint at = lane_point_at(lane_at(footways, *p.lane), p.s);
    here = add(at.point, scale(lane_side(at.tangent), p.lat));
  }
  const TurnExclusion excluded = [&](const Turn& t) {
    if (!input.collision) return state.closed_lanes.contains(t.to);
    return turn_blocked(state.closed_lanes, footways, *input.collision, here, t);
  };
  p.pos = here;
  const std::optional<Turn> turn = choose_turn(p, footways, state.rng, threat, excluded);
  p.pos = actual;
  if (!turn) {
    p.dir = -p.dir;
    return;
  }
  if (!turn->crossing) {
    const float old_dir = p.dir;
    const PavementLane& next = lane_at(footways, turn->to);
    p.lane = turn->to;
    p.dir = turn->dir;
    p.s = p.dir > 0 ? 0.0f : next.length;
    p.lat = core::fclamp(p.lat * old_dir * p.dir, -max_lat, max_lat);
    return;
  }
  if (threat) {
    const auto [from, to] = crossing_points(p, turn->to, turn->dir, footways);
    enter_activity(p, activity::Cross{from, to, *turn, cross_pace::Walk{}});
  } else {
    p.vel = {};
    enter_activity(p, activity::Wait{*turn, 0});
  }
}

// Step 14: now and then a calm walker stops for an idle.
void maybe_idle(PedsState& state, std::size_t index, float dt) {
  Ped& p = state.peds[index];
  const float u = state.rng.uniform();
  if (!(dt / 30 > u)) return;
  if (state.rng.next() % 5 == 4) {
    p.state_time = 0;
    return;
  }
  state.rng.step();
  IdleKind kind = IdleKind::Stand;
  if ((state.rng.state & 3) == 0) kind = IdleKind::Yawn;
  else if (p.id.value * 1432210607u + 1770733523u >= 1431655766u) kind = IdleKind::Look;
  const float timer = 2 + 2 * state.rng.uniform();
  p.vel = {};
  enter_activity(p, activity::Idle{kind, timer});
  if (kind == IdleKind::Yawn) ped_bark(state, index, BarkKind::Yawn);
}

}  // namespace

void walk_on_footway(PedsState& state, std::size_t index, float dt, const PedStepInput& input,
                     const FootwayGraph& footways, std::optional<Vec3> threat, bool run, float speed) {
  if (threat && !finite(*threat)) threat.reset();
  {
    Ped& p = state.peds[index];
    if (!p.lane) {
      if (!snap_to_footway(p, footways, 10.0f)) p.vel = {};
      return;
    }
  }
  Ped& p = state.peds[index];
  const PavementLane& lane = lane_at(footways, *p.lane);
  if (threat && distance_2d(*threat, p.pos) > 0.5f && p.state_time <= 1.5f * dt)
    p.dir = dot(sub(p.pos, *threat), lane_point_at(lane, p.s).tangent) >= 0 ? 1.0f : -1.0f;
  probe_clearance(p, lane, input.collision, dt);
  const float pace = run ? speed : p.walk_speed;
  float cap = pace;
  const LanePoint ahead_at = lane_point_at(lane, p.s + look_ahead * p.dir);
  const Vec3 side_ahead = lane_side(ahead_at.tangent);
  const Vec3 along = scale(ahead_at.tangent, p.dir);
  const Vec3 forward{along.x, 0, along.z};
  const float lo = -p.clearance[0], hi = p.clearance[1];
  float target = p.home_lat;

  std::vector<std::uint32_t> near = std::move(state.scratch_near);
  std::vector<ObstacleRecord> obstacles = std::move(state.scratch_obstacles);
  near.clear();
  obstacles.clear();
  const std::size_t peds = gather_obstacles(state, index, input, forward, side_ahead, near, obstacles);
  bool bumped = false, blocked = false;
  const float patience = 0.2f + 0.1f * static_cast<float>((p.id.value + 1) % 4);
  for (std::size_t k = 0; k < obstacles.size(); ++k) {
    const ObstacleRecord& o = obstacles[k];
    const bool player = k >= peds;
    const Vec3 d{o.position.x - p.pos.x, 0, o.position.z - p.pos.z};
    const float ahead = dot_2d(forward, d), side = dot_2d(side_ahead, d);
    const float o_speed = std::hypot(o.velocity.x, o.velocity.z);
    float reach = 3.0f;
    if (player) {
      const float dl = std::hypot(d.x, d.z);
      if (dl < 0.75f && o_speed > 0.5f) bumped = true;
      const float closing = dl > 0 ? dot_2d(sub(p.vel, o.velocity), d) / dl : 0.0f;
      reach = core::fclamp(1.2f * core::fmax(closing, 0.0f), 3.0f, 6.0f);
      if (ahead >= 0 && ahead < 0.75f && std::fabs(side) <= 0.7f) cap = 0;
    }
    if (!(ahead >= 0 && ahead < reach) || !(std::fabs(side) <= o.radius + 0.3f + 0.35f)) continue;
    if (player) {
      blocked = true;
      if (p.block_timer < patience) continue;
    }
    const float o_along = dot(o.velocity, along);
    if (o_along >= 0.2f && 0.8f * cap <= o_speed) {
      if (ahead < 1.2f) cap = core::fmin(cap, o_speed);
      continue;
    }
    const float pass_side = std::fabs(side) > 0.15f ? (side > 0 ? -1.0f : 1.0f) : -p.dir;
    target = core::fclamp(p.lat + side + pass_side * (o.radius + 0.6f), lo, hi);
    if (ahead < 1 && std::fabs(target - p.lat) > 0.4f) cap = core::fmin(cap, 0.5f * pace);
    if (ahead < 1.2f && o_along >= 0.2f) cap = core::fmin(cap, o_speed);
  }
  const Vec3 push = separation_push(state, index, near);
  near.clear();
  obstacles.clear();
  state.scratch_near = std::move(near);
  state.scratch_obstacles = std::move(obstacles);

  p.block_timer = blocked ? p.block_timer + dt : 0.0f;
  const float goal = core::fclamp(target, lo, hi);
  const float step = 0.9f * dt;
  p.lat += core::fclamp(goal - p.lat, -step, step);
  const Vec3 g = add(ahead_at.point, scale(side_ahead, p.lat));
  const Vec3 wish = add(velocity_toward(p.pos, g, cap), push);
  const Vec3 moved = steer_ped(p, wish, dt, footways);
  const bool ended = advance_on_lane(p, footways, moved);
  if (bumped) ped_bark(state, index, BarkKind::Bumped);
  if (ended) {
    take_lane_end(state, index, input, footways, threat);
    return;
  }
  if (!threat && state.peds[index].state_time > 10.0f) maybe_idle(state, index, dt);
}

}  // namespace brenvik::game
