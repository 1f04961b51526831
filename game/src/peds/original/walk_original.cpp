#include "brenvik/game/peds/original/walk_original.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <numbers>

#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/activity_rules.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"

namespace brenvik::game {

using namespace peds_math;

namespace {

constexpr float hop = 0.75f;
constexpr float pair_offset = 0.5f;
// The cells of the ped grid (3 m) around a walker that hold every walker within the pair reach
// (4.5 m) even after moving 1.5 m within the tick since the grid was built.
constexpr std::int64_t pair_cells = 2;

bool walking_or_blocked(const PedActivity& s) { return holds_any<activity::Walk, activity::Blocked>(s); }

float lane_share(float a, float b, float length) { return std::fabs(a - b) / core::fmax(length, 0.01f); }

// Step 2: the side of the lane line kept beside the first walker met on the lane: the one of
// lowest index among those in reach, so the candidates are taken in ascending order up to it.
std::int8_t pair_side_of(const PedsState& state, std::size_t index, const PavementLane& lane) {
  const Ped& self = state.peds[index];
  const float reach = 4.5f - 0.01f * static_cast<float>(ped_hash(self.id.value) % 150);
  // Only those within the reach count (the 3-D distance is at least the horizontal one).
  const float r = 4.5f + 0.05f;
  const auto meets = [&state, &self, &lane, index, reach](std::uint32_t j) {
    if (j == index || j >= state.peds.size()) return false;
    const Ped& o = state.peds[j];
    if (!o.real || !(o.vitals.health > 0) || is_dead(o.state) || o.lane != self.lane || !walking_or_blocked(o.state))
      return false;
    return lane_share(o.s, self.s, lane.length) < 0.2f && distance(o.pos, self.pos) <= reach;
  };
  // Handed over by reference, so that nothing is allocated for it.
  const std::optional<std::uint32_t> first =
      peds_least_in_box_near(state, self.pos.x, self.pos.z, pair_cells,
                             {self.pos.x - r, self.pos.x + r, self.pos.z - r, self.pos.z + r}, std::cref(meets));
  if (!first) return 0;
  return self.id.value < state.peds[*first].id.value ? -1 : 1;
}

}  // namespace

const std::vector<Vec3>& lane_mark_points(PedsState& state, std::vector<std::uint32_t> lanes) {
  LaneMarkPoints& c = state.mark_points;
  if (c.graph == state.footways && c.lanes == lanes) return c.points;
  // The lanes come ascending; a lane the copy held keeps its run of points, found by walking
  // the copy's lanes alongside. Lanes in another order only find fewer runs to copy.
  const bool same_graph = c.graph == state.footways;
  const FootwayGraph* graph = state.footways.get();
  std::vector<Vec3> points;
  std::size_t held = 0, held_at = 0;
  for (const std::uint32_t l : lanes) {
    const PavementLane& lane = lane_at(*graph, l);
    for (; same_graph && held < c.lanes.size() && c.lanes[held] < l; ++held)
      held_at += lane_at(*graph, c.lanes[held]).marks.size();
    if (same_graph && held < c.lanes.size() && c.lanes[held] == l) {
      points.insert(points.end(), c.points.begin() + static_cast<std::ptrdiff_t>(held_at),
                    c.points.begin() + static_cast<std::ptrdiff_t>(held_at + lane.marks.size()));
      continue;
    }
    for (const float mark : lane.marks) points.push_back(lane_point_at(lane, mark).point);
  }
  c.graph = state.footways;
  c.lanes = std::move(lanes);
  c.points = std::move(points);
  return c.points;
}

namespace {

// Whether the walker was not blocked already (one already blocked is left as it is).
bool block(Ped& p) {
  if (std::holds_alternative<activity::Blocked>(p.state)) return false;
  const bool walking = std::holds_alternative<activity::Walk>(p.state);
  p.vel = {};
  enter_activity(p, activity::Blocked{0, walking});
  return true;
}

// Step 7: whether a player stands in the way along u.
bool in_the_way(const Ped& p, const FocusPlayer& player, Vec3 u) {
  if (!finite(player.position)) return false;
  const float dy = player.position.y - p.pos.y;
  if (!(dy >= -2 && dy <= 4)) return false;
  const float ox = player.position.x - p.pos.x, oz = player.position.z - p.pos.z;
  const float d = std::hypot(ox, oz);
  if (!(d >= 0.001f && d <= 1.5f)) return false;
  const float cosine = d < 0.5f ? 0.258819f : (d < 1.0f ? 0.7660444f : 0.9063078f);
  return (ox * u.x + oz * u.z) / d > cosine;
}

// Step 9: the way on at the lane end.
void take_lane_end(PedsState& state, Ped& p, const FootwayGraph& footways) {
  if (state.populated_lanes.empty()) {
    p.dir = -p.dir;
    return;
  }
  for (const auto& way : lane_continuations(footways, *p.lane, p.dir)) {
    if (!way || !state.populated_lanes.contains(way->lane) || state.closed_lanes.contains(way->lane)) continue;
    if (way->lane == *p.lane) break;
    p.lane = way->lane;
    p.dir = way->dir;
    p.s = p.dir > 0 ? 0.0f : lane_at(footways, way->lane).length;
    return;
  }
  p.dir = -p.dir;
}

}  // namespace

void walk_original(PedsState& state, std::size_t index, float dt, const PedStepInput& input,
                   const FootwayGraph& footways) {
  if (!state.peds[index].lane) {
    return_to_footway(state, index, false, input);
    return;
  }
  Ped& p = state.peds[index];
  const PavementLane& lane = lane_at(footways, *p.lane);
  p.pair_side = pair_side_of(state, index, lane);

  // Step 3: the walkers close by. Beyond 2.1 m a walker neither pushes nor blocks: the grid's scan
  // keeps, of the records in the box and in its order, those other than self whose squared
  // offset is at most 4.41. The grid keeps each listed record's place where it stands (every
  // move is noted), so that is the square the loop below takes, before the square root; the loop
  // keeps its own test for the records of a list read whole.
  std::vector<PedNeighbour> kept = std::move(state.scratch_kept);
  const float blocker_reach = 2.0f + 0.05f;
  const Vec3 start = p.pos;
  const PedStripTest within = reach_only_test(start.x, start.z, 4.41f);
  const std::size_t m = peds_near_or_ahead(
      state, index, {start.x - blocker_reach, start.x + blocker_reach, start.z - blocker_reach, start.z + blocker_reach},
      within, kept);
  std::vector<std::uint32_t> near = std::move(state.scratch_near);
  near.clear();
  float nearest_blocker = 0;
  std::uint32_t blocker_id = 0;
  for (std::size_t k = 0; k < m; ++k) {
    const std::uint32_t j = kept[k].index;
    const Ped& o = state.peds[j];
    if (!(o.vitals.health > 0) || !walking_or_blocked(o.state)) continue;
    const float ex = o.pos.x - start.x, ez = o.pos.z - start.z;
    if (ex * ex + ez * ez > 4.41f) continue;
    const float e = distance_2d(o.pos, start);
    bool blocker = false;
    if (e < 0.7f) {
      const Vec3 away = unit_2d(start.x - o.pos.x, start.z - o.pos.z).value_or(scale(facing(p.heading), -1));
      p.pos.x = o.pos.x + away.x * 0.71f;
      p.pos.z = o.pos.z + away.z * 0.71f;
      blocker = true;
    } else {
      blocker = o.lane == p.lane && e < 2.0f && lane_share(o.s, p.s, lane.length) < 0.2f;
    }
    if (!blocker) continue;
    // Step 4 blocks every blocker.
    near.push_back(j);
    nearest_blocker = e;
    blocker_id = o.id.value;
  }
  state.scratch_kept = std::move(kept);
  const std::size_t blockers = near.size();
  if (blockers >= 2) {
    // Only a change of motion needs noting in the grid.
    for (const std::uint32_t j : near)
      if (block(state.peds[j])) peds_note_moved(state, j);
    block(p);
  }
  near.clear();
  state.scratch_near = std::move(near);
  if (blockers >= 2) return;
  if (blockers == 1 && nearest_blocker < 0.5f && blocker_id > p.id.value) {
    return_to_footway(state, index, false, input);
    return;
  }

  // Step 6: the target on the lane line (or beside it, in a pair).
  const auto target_at = [&](float s) {
    const LanePoint at = lane_point_at(lane, s);
    return add(at.point, scale(lane_side(at.tangent), static_cast<float>(p.pair_side) * pair_offset));
  };
  Vec3 t = target_at(p.s);
  if (distance_2d(t, p.pos) < 0.5f) {
    p.s = core::fclamp(p.s + hop * p.dir, 0.0f, lane.length);
    t = target_at(p.s);
  }
  const bool at_end = p.dir > 0 ? p.s >= lane.length : p.s <= 0;
  const Vec3 u = velocity_toward(p.pos, t, 1.0f);

  // Step 7: a player in the way.
  const std::uint32_t h = ped_hash(p.id.value);
  const auto stand_before = [&](const FocusPlayer& player) {
    p.vel = {};
    p.wait_timer += dt;
    const bool moving = std::hypot(player.velocity.x, player.velocity.z) > 0.3f;
    if (moving || (p.wait_timer <= 5.0f + static_cast<float>(h % 3) && h % 7 != 0))
      ped_bark(state, index, BarkKind::Bumped);
  };
  if (player_present(input.own.player, true) && !input.own.player.player_flag && in_the_way(p, input.own.player, u)) {
    stand_before(input.own.player);
    return;
  }
  for (const FocusRecord& r : input.others)
    if (player_present(r.player, false) && !r.player.player_flag && in_the_way(p, r.player, u)) {
      stand_before(r.player);
      return;
    }

  p.wait_timer = 0;
  steer_ped(p, scale(u, p.walk_speed), dt, footways);
  if (at_end && p.lane) take_lane_end(state, p, footways);
}

void return_to_footway(PedsState& state, std::size_t index, bool random_turn, const PedStepInput& input) {
  constexpr float quarter = std::numbers::pi_v<float> / 2;
  Ped& p = state.peds[index];
  float turn = 0;
  bool filter = true;
  if (random_turn) {
    turn = static_cast<float>(state.rng.step() & 3) * quarter;
  } else if ((std::holds_alternative<activity::Walk>(p.state) && p.walls.touched) ||
             holds_any<activity::Blocked, activity::Watch>(p.state)) {
    if (state.rng.next() % 10 == 0) turn = p.dir < 0 ? quarter : -quarter;
  } else if (std::holds_alternative<activity::ToPavement>(p.state)) {
    turn = std::numbers::pi_v<float>;
  } else if (holds_any<activity::StepAside, activity::Dive>(p.state)) {
    turn = -quarter;
  } else if (std::holds_alternative<activity::Flatten>(p.state)) {
    turn = quarter;
  } else if (!holds_any<activity::Walk, activity::KeepAway, activity::Flee>(p.state)) {
    filter = false;
  }
  const Vec3 look = facing(p.heading + turn);

  struct Candidate {
    std::uint32_t lane;
    float mark;
    Vec3 point;
  };
  const FootwayGraph& footways = footways_of(state);
  const std::vector<Vec3>& points = lane_mark_points(state, open_populated_lanes(state));
  // Gives `take` each candidate mark in lane order, then mark order.
  const auto each_candidate = [&](auto&& take) {
    std::size_t at = 0;
    for (const std::uint32_t l : state.mark_points.lanes) {
      const PavementLane& lane = lane_at(footways, l);
      for (const float mark : lane.marks) {
        const Vec3 q = points[at++];
        if (filter && !(dot_2d(sub(q, p.pos), look) > 0.0001f)) continue;
        const bool under_car = std::any_of(input.cars.begin(), input.cars.end(), [&](const NearCar& car) {
          return car_finite(car) && std::hypot(car.velocity.x, car.velocity.z) < 1.0f &&
                 distance_2d(car.position, q) < car.half_length;
        });
        if (!under_car) take(Candidate{l, mark, q});
      }
    }
  };

  std::optional<Candidate> chosen;
  if (state.config.alt_walker) {
    std::vector<Candidate> candidates;
    each_candidate([&](const Candidate& c) { candidates.push_back(c); });
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
      return distance_2d_squared(a.point, p.pos) < distance_2d_squared(b.point, p.pos);
    });
    const Vec3 eye = add(p.pos, {0, 1, 0});
    for (std::size_t k = 0; k < candidates.size() && k < 8 && !chosen; ++k) {
      const Vec3 q = add(candidates[k].point, {0, 1, 0});
      const float d = distance(q, eye);
      if (d <= 0.001f) chosen = candidates[k];
      else if (!input.collision || !input.collision->frame_segment_cast(eye, scale(sub(q, eye), 1.0f / d), d - 0.3f).hit())
        chosen = candidates[k];
    }
  } else {
    // The nearest, the first of equals: kept as the candidates come (a blocked crowd gives up
    // at once, each walker over every mark).
    float best = 0;
    each_candidate([&](const Candidate& c) {
      const Vec3 v = sub(c.point, p.pos);
      const float d2 = dot(v, v);
      if (!chosen || d2 < best) {
        chosen = c;
        best = d2;
      }
    });
  }

  if (chosen) {
    const Vec3 t = lane_point_at(lane_at(footways, chosen->lane), chosen->mark).tangent;
    const float dir = dot(sub(chosen->point, p.pos), t) >= 0 ? 1.0f : -1.0f;
    const bool brisk = holds_any<activity::StepAside, activity::Dive>(p.state) || p.id.value % 2 == 0;
    p.lane.reset();
    p.pair_side = 0;
    enter_activity(p, activity::ToPavement{chosen->lane, chosen->mark, dir, chosen->point, p.pos, 0, brisk});
    return;
  }
  if (!p.lane) snap_to_footway(p, footways, 30.0f);
  p.dir = -p.dir;
  enter_activity(p, activity::Walk{});
}

}  // namespace brenvik::game
