#include "brenvik/game/peds/brain/step/footway_walk.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/brain/step/brain.hpp"
#include "brenvik/game/peds/brain/step/crossing.hpp"
#include "brenvik/game/peds/brain/step/danger.hpp"
#include "brenvik/game/peds/brain/step/strip_steering.hpp"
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
constexpr float ped_radius = StripObstacles::radius;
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
  const float f = hypot_2d(forward.x, forward.z);
  if (!(f >= 0.5f)) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {-inf, inf, -inf, inf};
  }
  const float ahead = 3.0f / f + 0.05f, aside = 0.95f + 0.05f;
  const Vec3 a = scale(forward, ahead / f);
  PedBox box = separation_box(p);
  // The strip's four corners, near then far, each side (written out: a loop over them costs a
  // mispredicted exit per walker).
  const auto hold = [&](float u, float v) {
    const float x = p.x + u * a.x + v * side.x, z = p.z + u * a.z + v * side.z;
    box.x0 = core::fmin(box.x0, x - 0.05f);
    box.x1 = core::fmax(box.x1, x + 0.05f);
    box.z0 = core::fmin(box.z0, z - 0.05f);
    box.z1 = core::fmax(box.z1, z + 0.05f);
  };
  hold(0.0f, -aside);
  hold(0.0f, aside);
  hold(1.0f, -aside);
  hold(1.0f, aside);
  return box;
}

struct WalkerFrame {
  const Ped& p;
  Vec3 forward, side;
  float patience;
  StripWalker strip;
};

// Step 6, for the pedestrians around (not down): only those in the strip ahead (less than 3 m
// ahead, within the two radii and 0.35 m aside) steer the walker, in the order of the grid. The
// grid keeps, from the records in the box, those in the strip or close enough to push, so that
// only their motions are read. The speed of one matters only when it goes along the walker's
// way, so only then is it used. On return `near` holds, in the same order, the neighbours close
// enough for the separation push.
void steer_among_peds(const PedsState& state, std::size_t index, const WalkerFrame& frame, Steering& steering,
                      std::vector<std::uint32_t>& near, const PedBox& box, std::vector<PedNeighbour>& kept) {
  // Local copies: the compiler need not reload them after every store.
  const WalkerFrame w = frame;
  Steering st = steering;
  const Vec3 at = w.p.pos;
  constexpr float strip_aside = ped_radius + 0.3f + 0.35f;
  const PedStripTest test{at.x,      at.z,      w.forward.x, w.forward.z, w.side.x,
                          w.side.z,  3.0f,      strip_aside, separation_squared_reach};
  const std::size_t m = peds_near_or_ahead(state, index, box, test, kept);
  near.resize(m);
  // The motions the grid keeps of the records it lists, while it is built (compact, where the
  // records are not); the records themselves otherwise. The lists are read through pointers
  // taken once: the steering by a run of obstacles, in another file, may not be assumed to leave
  // the vectors alone, which would reload them for every neighbour.
  const PedMotion* const motions = state.grid_places.motion.data();
  const PedNeighbour* const neighbours = kept.data();
  std::uint32_t* const near_at = near.data();
  StripObstacles chunk;
  std::size_t close = 0, in_chunk = 0;
  // A kept motion's velocity and speed are the chunk's motion as they lie.
  static_assert(offsetof(PedMotion, vel) == 0 && sizeof(Vec3) == 3 * sizeof(float) &&
                offsetof(PedMotion, speed) == sizeof(Vec3) && sizeof(StripObstacles::Motion) == 4 * sizeof(float));
  for (std::size_t k = 0; k < m; ++k) {
    const PedNeighbour& n = neighbours[k];
    if (n.motion_kept) {
      const PedMotion& other = motions[n.index];
      if (other.down) continue;
      std::memcpy(&chunk.motion[in_chunk], &other, sizeof(StripObstacles::Motion));
    } else {
      const Ped& o = state.peds[n.index];
      if (in_down_group(o.state)) continue;
      chunk.motion[in_chunk] = {o.vel.x, o.vel.y, o.vel.z, hypot_2d(o.vel.x, o.vel.z)};
    }
    near_at[close] = n.index;
    close += n.close_by;
    chunk.ahead[in_chunk] = n.ahead;
    chunk.side[in_chunk] = n.side;
    in_chunk += n.in_strip;
    if (in_chunk == StripObstacles::size) {
      steer_past_each(w.strip, st, chunk, in_chunk);
      in_chunk = 0;
    }
  }
  steer_past_each(w.strip, st, chunk, in_chunk);
  near.resize(close);
  steering = st;
}

// Whether a walker at `at` meets the player in its step: a present player without the flag, of
// finite motion, within the reach.
bool meets_player(const FocusPlayer& player, bool own, const Vec3& at) {
  if (!player_present(player, own) || player.player_flag) return false;
  if (!finite(player.position) || !finite(player.velocity)) return false;
  // Every player of the bubble is met by every walker: the axis test skips the far ones
  // without the root, as the distance test would.
  if (flat_surely_beyond(player.position, at, player_reach)) return false;
  return distance_2d(player.position, at) <= player_reach;
}

// Calls visit(k) for each other player k that a walker at `at` may meet, in list order: with the
// list along x filed for this input, those within the reach along x (a margin over the rounding
// of the axis test; every other one fails the axis test), else every one.
template <class Visit>
void visit_near_others(const PedsState& state, const PedStepInput& input, const Vec3& at, Visit&& visit) {
  const NearPlayersByX& filed = state.near_players;
  if (filed.others != input.others.data() || filed.count != input.others.size() || !std::isfinite(at.x)) {
    for (std::size_t k = 0; k < input.others.size(); ++k) visit(k);
    return;
  }
  thread_local std::vector<std::uint32_t> near;  // per thread, so that walkers reuse the storage
  near.clear();
  const float r = player_reach * 1.001f + 1e-3f * std::fabs(at.x) + 0.01f;
  auto it = std::ranges::lower_bound(filed.by_x, at.x - r, {}, &std::pair<float, std::uint32_t>::first);
  for (; it != filed.by_x.end() && it->first <= at.x + r; ++it) near.push_back(it->second);
  std::ranges::sort(near);
  for (const std::uint32_t k : near) visit(k);
}

// Step 6, for the players within 6 m, after the pedestrians; with a sight from the walker's place,
// only the players it lists (the others are not met there).
void steer_among_players(const PedsState& state, const PedStepInput& input, const WalkerFrame& w, Steering& st,
                         const PedSight* sight) {
  const Ped& p = w.p;
  const auto meet = [&](const FocusPlayer& player, bool own) {
    if (!meets_player(player, own, p.pos)) return;
    const Vec3 d{player.position.x - p.pos.x, 0, player.position.z - p.pos.z};
    const float ahead = dot_2d(w.forward, d), side = dot_2d(w.side, d);
    const float o_speed = std::hypot(player.velocity.x, player.velocity.z);
    const float dl = std::hypot(d.x, d.z);
    if (dl < 0.75f && o_speed > 0.5f) st.bumped = true;
    const float closing = dl > 0 ? dot_2d(sub(p.vel, player.velocity), d) / dl : 0.0f;
    const float reach = core::fclamp(1.2f * core::fmax(closing, 0.0f), 3.0f, 6.0f);
    if (ahead >= 0 && ahead < 0.75f && std::fabs(side) <= 0.7f) st.cap = 0;
    if (!(ahead >= 0 && ahead < reach) || !(std::fabs(side) <= player_radius + 0.3f + 0.35f)) return;
    st.blocked = true;
    if (p.block_timer < w.patience) return;
    steer_past(w.strip, st, ahead, side, player.velocity, o_speed, player_radius);
  };
  if (sight != nullptr && sight->near_players != PedSight::players_unknown) {
    for (std::uint8_t k = 0; k < sight->near_players; ++k) {
      const std::uint32_t j = sight->players[k];
      if (j == 0) meet(input.own.player, true);
      else meet(input.others[j - 1].player, false);
    }
    return;
  }
  meet(input.own.player, true);
  visit_near_others(state, input, p.pos, [&](std::size_t k) { meet(input.others[k].player, false); });
}

}  // namespace

void file_near_players(PedsState& state, std::span<const FocusRecord> others) {
  NearPlayersByX& filed = state.near_players;
  filed.others = others.data();
  filed.count = others.size();
  filed.by_x.clear();
  for (std::size_t i = 0; i < others.size(); ++i)
    if (std::isfinite(others[i].player.position.x))
      filed.by_x.emplace_back(others[i].player.position.x, static_cast<std::uint32_t>(i));
  std::ranges::sort(filed.by_x);
}

void forget_near_players(PedsState& state) {
  state.near_players.others = nullptr;
  state.near_players.count = 0;
  state.near_players.by_x.clear();  // a step outside the pass walks its own list
}

namespace {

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

void look_at_players(const PedsState& state, std::size_t index, const PedStepInput& input, PedSight& sight) {
  const Vec3 at = state.peds[index].pos;
  std::size_t n = 0;
  const auto note = [&](std::uint32_t j) {
    if (n < sight.players.size()) sight.players[n] = j;
    ++n;
  };
  if (meets_player(input.own.player, true, at)) note(0);
  visit_near_others(state, input, at, [&](std::size_t k) {
    if (meets_player(input.others[k].player, false, at)) note(static_cast<std::uint32_t>(k + 1));
  });
  sight.near_players = n <= sight.players.size() ? static_cast<std::uint8_t>(n) : PedSight::players_unknown;
}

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
  near.clear();
  const float patience = 0.2f + 0.1f * static_cast<float>((p.id.value + 1) % 4);
  const WalkerFrame frame{p, forward, side_ahead, patience, {p.lat, p.dir, pace, lo, hi, along}};
  Steering st{cap, target};
  steer_among_peds(state, index, frame, st, near, obstacle_box(p.pos, forward, side_ahead), state.scratch_kept);
  steer_among_players(state, input, frame, st, sight_for(state, index));
  const Vec3 push = separation_push(state, index, near);
  near.clear();
  state.scratch_near = std::move(near);
  const bool bumped = st.bumped, blocked = st.blocked;
  cap = st.cap;
  target = st.target;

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
