/*
 * Places and moves peds, both freely in the world and along the lanes of the footway graph. A
 * ped's lane, s, dir and lat describe its place on the graph and pos its place in the world; the
 * two are updated by different functions, so a caller has to keep them in step. steer_ped changes
 * pos and returns the displacement, advance_on_lane turns a displacement into progress along the
 * lane, and choose_turn with turn_blocked deals with the way on at a lane's end. ped_rebase and
 * ped_remap_ids carry a ped over a shift of the origin or a renumbering of the lanes.
 */
#include "brenvik/game/peds/mod/placement.hpp"

#include <cmath>
#include <numbers>

#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/vec_math.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

using namespace peds_math;

namespace {

constexpr float max_lat = 1.1f;

// Heading 0 looks along +z and a quarter turn along +x, which is why headings here are computed as
// atan2(x, z), not atan2(z, x).
Vec3 facing(float heading) { return {std::sin(heading), 0, std::cos(heading)}; }

// The entry point and tangent of a turn's lane.
LanePoint turn_entry(const FootwayGraph& graph, const Turn& t) {
  const PavementLane& lane = lane_at(graph, t.to);
  // A lane walked backwards is entered at its far end. The tangent is not flipped for that, so
  // callers multiply it by the turn's dir.
  return lane_point_at(lane, t.dir > 0 ? 0.0f : lane.length);
}

}  // namespace

// Sets the graph place and the world place together. s is held within the lane, a sign of 0 counts
// as forward, and home_lat is overwritten too, which snap_to_footway does not do.
void place_on_lane(Ped& ped, const FootwayGraph& graph, std::uint32_t lane, float s, float sign, float lateral) {
  const PavementLane& l = lane_at(graph, lane);
  ped.lane = lane;
  ped.s = core::fmin(core::fmax(s, 0.0f), l.length);
  ped.dir = sign < 0 ? -1.0f : 1.0f;
  ped.lat = ped.home_lat = core::fclamp(lateral, -max_lat, max_lat);
  const LanePoint at = lane_point_at(l, ped.s);
  ped.pos = add(at.point, scale(lane_side(at.tangent), ped.lat));
  ped.heading = std::atan2(ped.dir * at.tangent.x, ped.dir * at.tangent.z);
}

// Changes s only, never pos. The end is tested before s is clamped and with a margin of 0.05: on a
// lane of length 10 walked forward, s = 9.9 and a step of 0.06 along the tangent give 9.96, which
// counts as reached.
bool advance_on_lane(Ped& ped, const FootwayGraph& graph, const Vec3& displacement) {
  if (!ped.lane) return false;
  const PavementLane& l = lane_at(graph, *ped.lane);
  ped.s += dot(lane_point_at(l, ped.s).tangent, displacement);
  const bool reached = ped.dir > 0 ? ped.s >= l.length - 0.05f : ped.s <= 0.05f;
  ped.s = core::fmin(core::fmax(ped.s, 0.0f), l.length);
  return reached;
}

// Wrapping the difference first lets the ped turn the short way across the seam. The rate is two
// full turns a second, halved early in an activity: a dt of 0.05 allows about 0.63 rad, or 0.31 in
// the first 0.2 s.
void turn_toward_heading(Ped& ped, float target, float dt) {
  const float delta = wrap_heading(target - ped.heading);
  float m = 4 * std::numbers::pi_v<float> * dt;
  if (ped.state_time < 0.2f) m *= 0.5f;
  ped.heading = wrap_heading(ped.heading + core::fclamp(delta, -m, m));
}

// Limits the change of velocity to 8 per second, scaling both parts alike so its direction is
// kept. With dt = 0.05 a ped at rest that wants 1.4 passes through 0.4, 0.8 and 1.2 first. With dt
// = 0 the limit is 0, but a zero change skips the division. The result leaves out the height
// easing done at the end.
Vec3 steer_ped(Ped& ped, const Vec3& wanted, float dt, const FootwayGraph& graph) {
  float cx = wanted.x - ped.vel.x, cz = wanted.z - ped.vel.z;
  const float c = std::hypot(cx, cz), limit = 8 * dt;
  if (c > limit) {
    cx *= limit / c;
    cz *= limit / c;
  }
  ped.vel.x += cx;
  ped.vel.z += cz;
  ped.vel.y = 0;
  const Vec3 moved = scale(ped.vel, dt);
  ped.pos = add(ped.pos, moved);
  ped.walked += length(moved);
  // The limit is a squared speed, 0.2 before squaring; a slower ped keeps its heading, as the
  // direction of so small a velocity means little.
  if (ped.vel.x * ped.vel.x + ped.vel.z * ped.vel.z > 0.04f)
    turn_toward_heading(ped, std::atan2(ped.vel.x, ped.vel.z), dt);
  if (ped.lane) {
    const float y = lane_point_at(lane_at(graph, *ped.lane), ped.s).point.y;
    // Eases toward the lane's height by a share that depends on elapsed time, not on the number of
    // ticks: a dt of 0.05 closes about 45% of the gap. The height is taken at s, which this
    // function does not advance.
    ped.pos.y += (y - ped.pos.y) * (1 - std::exp(-12 * dt));
  }
  return moved;
}

// Attaches the ped to the nearest lane within r without moving it. When none is found, a lane it
// already had is dropped as well.
bool snap_to_footway(Ped& ped, const FootwayGraph& graph, float r) {
  const auto near = nearest_footway_lane(graph, ped.pos, r);
  if (!near) {
    ped.lane.reset();
    return false;
  }
  const LanePoint at = lane_point_at(lane_at(graph, near->lane), near->s);
  ped.lane = near->lane;
  ped.s = near->s;
  ped.dir = dot(facing(ped.heading), at.tangent) >= 0 ? 1.0f : -1.0f;
  // The sideways offset is measured from where the ped stands, then limited, so a ped farther out
  // than max_lat gets a lat that does not match its pos.
  ped.lat = core::fclamp(dot(sub(ped.pos, at.point), lane_side(at.tangent)), -max_lat, max_lat);
  return true;
}

void apply_ped_command(Ped& ped, const PedCommand& command, const FootwayGraph& graph) {
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ped_commands::Wander>) {
          // The snap may find nothing and the ped still walks; walk_original sends a walker
          // without a lane through return_to_footway.
          if (!ped.lane) snap_to_footway(ped, graph, 15.0f);
          ped.state = activity::Walk{};
        } else if constexpr (std::is_same_v<K, ped_commands::Hold>) {
          ped.vel = {};
          ped.state = activity::Hold{};
        } else if constexpr (std::is_same_v<K, ped_commands::GoTo>) {
          ped.state = activity::GoTo{k.target, k.run};
        } else if constexpr (std::is_same_v<K, ped_commands::Flee>) {
          if (!ped.lane) snap_to_footway(ped, graph, 15.0f);
          ped.fear = 30 * ped.timidity;
          ped.threat = k.from;
          ped.state = activity::Flee{k.from};
        } else {
          ped.lane.reset();
          ped.ground = k.floor;
          ped.vel = {};
          if (k.corpse) {
            // The state is OutOfCar, so is_dead stays false for this corpse while its health is
            // already 0; a test for living peds has to look at both.
            ped.vitals.health = 0;
          } else {
            ped.fear = 30 * ped.timidity;
            ped.threat = k.from;
          }
          ped.state = activity::OutOfCar{ClipMotion{k.clip, 0, k.floor, k.mirror, k.car, false}, k.from, k.corpse};
        }
      },
      command);
  ped.waypoint.reset();
  ped.state_time = 0;
}

// Alternatives not named here are left unshifted without any compile error, so a new activity that
// stores a world position needs its own branch.
void activity_rebase(PedActivity& state, const Vec3& o) {
  std::visit(
      [&](auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, activity::Watch> || std::is_same_v<A, activity::Curious>) {
          a.at = sub(a.at, o);
        } else if constexpr (std::is_same_v<A, activity::Unstick>) {
          a.waypoint = sub(a.waypoint, o);
        } else if constexpr (std::is_same_v<A, activity::KeepAway> || std::is_same_v<A, activity::Flee> ||
                             std::is_same_v<A, activity::Cower>) {
          a.from = sub(a.from, o);
        } else if constexpr (std::is_same_v<A, activity::Cross>) {
          a.from = sub(a.from, o);
          a.to = sub(a.to, o);
        } else if constexpr (std::is_same_v<A, activity::StepAside>) {
          a.to = sub(a.to, o);
        } else if constexpr (std::is_same_v<A, activity::ToPavement>) {
          a.to = sub(a.to, o);
          a.waypoint = sub(a.waypoint, o);
        } else if constexpr (std::is_same_v<A, activity::GoTo>) {
          a.target = sub(a.target, o);
        } else if constexpr (std::is_same_v<A, activity::OutOfCar>) {
          a.from = sub(a.from, o);
          a.motion.floor -= o.y;
        }
      },
      state);
}

void ped_rebase(Ped& ped, const Vec3& o) {
  ped.pos = sub(ped.pos, o);
  ped.threat = sub(ped.threat, o);
  // The point is shifted only while a reaction is pending.
  if (ped.pending.kind != no_reaction) ped.pending.point = sub(ped.pending.point, o);
  activity_rebase(ped.state, o);
  if (ped.ground) *ped.ground -= o.y;
  ped.stuck.saved = sub(ped.stuck.saved, o);
  if (ped.waypoint) *ped.waypoint = sub(*ped.waypoint, o);
  // The wall triangles are in the old coordinates, so they are dropped and marked invalid, not
  // shifted.
  ped.walls.triangles.clear();
  ped.walls.valid = false;
}

// False means that a lane the ped depends on has no new number. The ped's own lane may have been
// renumbered by then, so the same remap must not be applied to it again.
bool ped_remap_ids(Ped& ped, const LaneRemap& remap) {
  if (ped.lane) {
    const auto to = remap(*ped.lane);
    if (!to) return false;
    ped.lane = *to;
  }
  const auto map = [&](std::uint32_t& lane) {
    const auto to = remap(lane);
    if (!to) return false;
    lane = *to;
    return true;
  };
  if (auto* w = std::get_if<activity::Wait>(&ped.state)) return map(w->turn.to);
  if (auto* c = std::get_if<activity::Cross>(&ped.state)) return map(c->turn.to);
  if (auto* t = std::get_if<activity::ToPavement>(&ped.state)) return map(t->lane);
  return true;
}

// Gives nothing without a lane or a permitted turn. With away_from it takes the turn leading
// farthest away and draws no random numbers; otherwise it looks for a turn that fits a wished
// direction.
std::optional<Turn> choose_turn(const Ped& ped, const FootwayGraph& graph, core::XorShift64Star& rng,
                                std::optional<Vec3> away_from, const TurnExclusion& excluded) {
  if (!ped.lane) return std::nullopt;
  const PavementLane& lane = lane_at(graph, *ped.lane);
  std::vector<Turn> candidates;
  for (const Turn& t : ped.dir > 0 ? lane.end_turns : lane.start_turns)
    if (!excluded || !excluded(t)) candidates.push_back(t);
  if (candidates.empty()) return std::nullopt;
  if (away_from) {
    if (candidates.size() == 1) return candidates[0];
    std::optional<Turn> best;
    float far = -1;
    for (const Turn& t : candidates) {
      const LanePoint e = turn_entry(graph, t);
      // Judging a point 10 m into the new lane, not the entry itself, separates turns that start
      // at nearly the same spot.
      const Vec3 ahead = add(e.point, scale(e.tangent, t.dir * 10.0f));
      const float d = distance(ahead, *away_from);
      if (!best || d >= far) {
        best = t;
        far = d;
      }
    }
    return best;
  }
  std::optional<Turn> near;
  for (const Turn& t : candidates)
    if (!t.crossing) {
      near = t;
      break;
    }
  // Peds with odd ids stay on the pavement whenever a turn without a crossing exists, and use no
  // random numbers for it.
  if (near && (ped.id.value & 1) != 0) return near;
  // Both numbers are drawn even when f leaves k unused. Straight on is the wish in 5 of 8 cases:
  // half through f, and a quarter of the other half through k = 0.
  const std::uint64_t k = rng.next() & 3;
  const float f = rng.uniform();
  Vec3 g = scale(lane_point_at(lane, ped.s).tangent, ped.dir);
  if (f >= 0.5f) {
    const float theta = static_cast<float>(k) * (std::numbers::pi_v<float> / 2);
    const float c = std::cos(theta), s = std::sin(theta);
    g = {g.x * c + g.z * s, g.y, -g.x * s + g.z * c};
  }
  std::optional<Turn> best;
  float best_a = 0;
  for (const Turn& t : candidates) {
    const LanePoint e = turn_entry(graph, t);
    const float vx = e.point.x - ped.pos.x, vz = e.point.z - ped.pos.z;
    const float h = std::hypot(vx, vz);
    // An entry closer than 1 m gives no useful direction and scores full marks. Others must lie
    // within about 45 degrees of the wish, and the lane may not then lead back by more than about
    // 107 degrees.
    const float a = h < 1.0f ? 1.0f : (vx / h) * g.x + (vz / h) * g.z;
    const bool passes = (h < 1.0f || a > 0.7f) && dot(scale(e.tangent, t.dir), g) > -0.3f;
    if (passes && (!best || a >= best_a)) {
      best = t;
      best_a = a;
    }
  }
  if (best) return best;
  return near ? near : std::optional<Turn>(candidates[0]);
}

// A closed lane blocks any turn, but only crossings are tested against the collision. The ray runs
// 1 m above the ground and stops 0.3 m short, so that something standing right at the entry does
// not count.
bool turn_blocked(const std::unordered_set<std::uint32_t>& closed_lanes, const FootwayGraph& graph,
                  const FrameCollision& collision, const Vec3& position, const Turn& turn) {
  if (closed_lanes.contains(turn.to)) return true;
  if (!turn.crossing) return false;
  const PavementLane& lane = lane_at(graph, turn.to);
  const Vec3 e = turn.dir > 0 ? lane.points.front() : lane.points.back();
  const Vec3 o = add(position, {0, 1, 0}), e1 = add(e, {0, 1, 0});
  const float l = distance(e1, o);
  // Written as a negation so that a NaN distance ends here too, before the division by l.
  if (!(l >= 0.001f)) return false;
  return collision.frame_segment_cast(o, scale(sub(e1, o), 1.0f / l), l - 0.3f).hit();
}

}  // namespace brenvik::game
