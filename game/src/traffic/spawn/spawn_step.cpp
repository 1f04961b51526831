/*
 * Keeps ambient cars around the focus points. spawn_traffic runs the step: it sets the focus
 * points, removes cars that are far, stuck or too many, then fills lanes from the nearest outwards
 * and lastly tries a few random places. A SpawnBudget carries the running car count through the
 * passes and ends them at the target, while counts per focus point share the cars out when there
 * are several. Until state.warm is set, cars may appear close by and in view; after that the lane
 * pass wants places far off and the scatter pass wants unseen ones.
 */
#include "brenvik/game/traffic/spawn/spawn_step.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/lanes/exit_choice.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/spawn/flee_clearance.hpp"
#include "brenvik/game/traffic/spawn/spawn_crowd.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float infinite = std::numeric_limits<float>::infinity();
constexpr float two_pi = 6.2831855f;
constexpr std::size_t linear_focus_scan = 32;

// dot(unit(p - eye), look); a zero-length direction gives 0.
float view_dot(const FocusPoint& f, const Vec3& p) {
  const Vec3 d = p - f.eye;
  const float len = length(d);
  if (!(len > 0)) return 0;
  return dot(d * (1 / len), f.look);
}

bool any_view(const TrafficState& state) {
  return std::ranges::any_of(state.focus, [](const FocusPoint& f) { return f.has_view(); });
}

// The focus list to ask: a short list is scanned directly (the grid's filters give the same
// answers, the scan is cheaper than the cell walk), a long one through its grid.
FocusSet view_set(const TrafficState& state) {
  return state.focus.size() <= linear_focus_scan ? FocusSet{state.focus, nullptr} : focus_set(state);
}

// Cars of another mode and cars marked as kept do not count against the target and are not removed
// as surplus.
bool is_ambient(const TrafficCar& car) { return car.mode == mode_ambient && car.kept == 0; }

std::uint64_t ambient_count(const TrafficState& state) {
  return static_cast<std::uint64_t>(std::ranges::count_if(state.cars, is_ambient));
}

// The body origin of the player's car, when the input has one.
std::optional<Vec3> target_body_origin(const TrafficStepInput& input) {
  if (input.player_car == nullptr) return std::nullopt;
  const VehicleState& b = *input.player_car;
  return b.position - rotate(b.orientation, Vec3{b.params.centre_x, b.params.cog_height, b.params.cog_z});
}

bool near_target(const TrafficStepInput& input, const Vec3& p, float radius) {
  const auto target = target_body_origin(input);
  return target && distance(*target, p) < radius;
}

bool near_vehicle(const TrafficStepInput& input, const Vec3& p, float radius) {
  if (near_target(input, p, radius)) return true;
  return std::ranges::any_of(input.obstacles, [&](const Obstacle& o) { return distance(o.position, p) < radius; });
}

bool in_no_spawn_zone(const TrafficState& state, const Vec3& p) {
  return std::ranges::any_of(state.no_spawn_zones, [&](const NoSpawnZone& z) {
    return distance(Vec3{z.x, z.y, z.z}, p) < z.radius;
  });
}

bool flee_blocks(const TrafficState& state, const Vec3& p) {
  return in_flee_clearance(state.cars, p.x, p.z) || near_flee_route_ahead(state.cars, p.x, p.z);
}

std::vector<std::uint64_t> per_focus_counts(const TrafficState& state) {
  std::vector<std::uint64_t> counts(state.focus.size(), 0);
  for (const TrafficCar& car : state.cars) {
    if (!is_ambient(car)) continue;
    const std::uint64_t i = nearest_focus_index(state, car_origin(car));
    if (i < counts.size()) counts[i] += 1;
  }
  return counts;
}

// 3-D distance to the nearest focus point (the grid's nearest with a grid).
float nearest_focus_distance3(const TrafficState& state, const Vec3& p) {
  if (state.focus_grid) {
    const auto n = grid_nearest(*state.focus_grid, p);
    return n ? distance(state.focus[n->index].position, p) : infinite;
  }
  float best = infinite;
  for (const FocusPoint& f : state.focus) best = core::fmin(best, distance(f.position, p));
  return best;
}

void despawn_pass(TrafficState& state) {
  const RoadGraph* graph = state.road_graph.get();
  for (std::size_t i = 0; i < state.cars.size();) {
    const TrafficCar& car = state.cars[i];
    const Vec3 p = car_origin(car);
    const float d = nearest_focus_distance(state, p);
    const bool in_view = car_in_view(state, car);
    // A car in view is judged by one radius, a car out of view by the other. Without focus points
    // the distance is infinite and exceeds either finite radius, so cars that are not kept go.
    const float radius = in_view ? state.despawn_radius_seen : state.despawn_radius_unseen;
    // A kinematic car at the end of its route: nearly standing, unseen and with less than 1 m
    // left. Without a graph the rest of the route cannot be measured, so no car counts as stuck.
    const bool stuck = graph != nullptr && !is_body(car) && car.v < 0.1f && !in_view &&
                       route_length(*graph, car.route) - car.s < 1.0f;
    const bool gone = d > radius || stuck || p.y < -100.0f;
    bool remove = false;
    // Beyond 600 m being kept no longer protects a placed car: a kept one goes unless its id is
    // reserved, and one not kept goes if it is gone by the tests above or its id is not reserved.
    // Nearer than that, being kept is enough to stay.
    if (d > 600.0f && car.mode == mode_placed)
      remove = car.kept != 0 ? car.reserved == 0 : (gone || car.reserved == 0);
    else
      remove = car.kept == 0 && gone;
    // i stays after a removal, since another car then stands at it.
    if (remove)
      remove_car_at(state, i);
    else
      ++i;
  }
}

// Removes one car per round, the farthest ambient one out of view, then counts again. It stops
// early when the ambient cars left are in view, so the count can stay above the target; with no
// view at any focus point place_in_view answers true and nothing is removed here.
void surplus_pass(TrafficState& state, std::uint64_t target) {
  while (ambient_count(state) > target) {
    std::optional<std::size_t> farthest;
    float best = -infinite;
    for (std::size_t i = 0; i < state.cars.size(); ++i) {
      const TrafficCar& car = state.cars[i];
      if (!is_ambient(car) || car_in_view(state, car)) continue;
      const float d = nearest_focus_distance3(state, car_origin(car));
      if (!farthest || d >= best) {  // the later car wins a tie
        farthest = i;
        best = d;
      }
    }
    if (!farthest) return;
    remove_car_at(state, *farthest);
  }
}

void record_views(TrafficState& state) {
  std::unordered_set<std::uint32_t> ids;
  for (const FocusPoint& f : state.focus) {
    ids.insert(f.id);
    if (f.has_view()) state.view_history[f.id].push({f.eye, f.look});
  }
  // Drops the history of focus points that have gone, so the map does not grow with every id ever
  // used.
  std::erase_if(state.view_history, [&](const auto& entry) { return !ids.contains(entry.first); });
}

std::vector<std::uint64_t> spawnable_models(const TrafficState& state) {
  std::vector<std::uint64_t> models;
  // Names not loaded yet are passed over, so the list grows as models arrive; a group holding b, p
  // or u keeps a model out.
  for (const std::string& name : traffic_model_names(state)) {
    const auto found = state.model_names.find(name);
    if (found == state.model_names.end()) continue;
    const std::string& group = state.models[found->second].group;
    if (group.find_first_of("bpu") == std::string::npos) models.push_back(found->second);
  }
  return models;
}

struct Candidate {
  float distance = 0;
  SegmentId lane = 0;
};

std::vector<Candidate> lane_candidates(const TrafficState& state, const RoadGraph& graph, float radius) {
  // Per thread, so that passes reuse the storage.
  thread_local std::vector<CellEntry> near;
  thread_local std::vector<float> nearest;          // per lane listed, its smallest squared distance
  thread_local std::vector<std::uint8_t> listed;    // per segment, whether `nearest` holds it
  thread_local std::vector<SegmentId> lanes;        // the lanes listed, in the order first met
  thread_local std::vector<Vec3> positions;
  near.clear();
  positions.clear();
  for (const FocusPoint& f : state.focus) positions.push_back(f.position);
  // Each lane point near some focus point once: a lane's smallest distance is the same whether
  // its points are listed once or once per focus point near them.
  segments_near_any(graph, positions, radius, near);
  const bool scan = state.focus.size() <= linear_focus_scan;
  const auto nearest_squared = [&](const Vec3& p) {
    if (!scan) {
      const float d = nearest_focus_distance(state, p);
      return d * d;
    }
    float best = infinite;
    for (const FocusPoint& f : state.focus) {
      const float dx = f.position.x - p.x, dz = f.position.z - p.z;
      best = core::fmin(best, dx * dx + dz * dz);
    }
    return best;
  };
  // Per lane the smallest squared distance of its points (the root is taken once per lane).
  // A smallest value (NaN left aside, no -0 among squares) is the same in whatever order the
  // points come.
  nearest.resize(graph.segments.size());
  // The flags are 0 between passes, as the loop over `lanes` resets those that were set; `nearest`
  // may hold old values, which are read just where the flag is set.
  listed.resize(graph.segments.size(), 0);
  lanes.clear();
  for (const CellEntry& e : near) {
    const RoadSegment& segment = segment_at(graph, e.segment);
    if (e.point >= segment.points.size()) index_out_of_bounds("lane point", e.point, segment.points.size());
    const float d = nearest_squared(segment.points[e.point]);
    if (listed[e.segment] == 0) {
      listed[e.segment] = 1;
      nearest[e.segment] = d;
      lanes.push_back(e.segment);
    } else {
      nearest[e.segment] = core::fmin(nearest[e.segment], d);
    }
  }
  std::vector<Candidate> out;
  for (const SegmentId id : lanes) {
    listed[id] = 0;
    const float d = std::sqrt(nearest[id]);
    const RoadSegment& segment = graph.segments[id];
    if (!(d <= radius) || !std::holds_alternative<Lane>(segment.kind) || segment.restricted ||
        state.closed_lanes.contains(id))
      continue;
    out.push_back({d, id});
  }
  // Nearest lanes come first, as the budget may run out on the way; equal distances go by id, so
  // the order does not depend on how the points were listed.
  std::ranges::sort(out, [](const Candidate& a, const Candidate& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.lane < b.lane;
  });
  return out;
}

struct Occupant {
  std::uint64_t model = 0;
  float s = 0;
  std::uint32_t paint_index = 0;
};
struct Occupancy {
  std::unordered_map<SegmentId, std::vector<Occupant>> lanes;
  std::unordered_map<std::uint32_t, std::vector<SegmentId>> turning;  // end node -> from lanes
};

// A car counts for route[0], the segment it is on. One on a connector is filed under the node
// where the connector ends, with the lane it came from; fill_lane uses both to keep lane ends
// free.
Occupancy lane_occupancy(const TrafficState& state, const RoadGraph& graph) {
  Occupancy o;
  for (const TrafficCar& car : state.cars) {
    if (car.route.empty()) index_out_of_bounds("car route", 0, 0);
    const RoadSegment& segment = segment_at(graph, car.route[0]);
    if (std::holds_alternative<Lane>(segment.kind))
      o.lanes[car.route[0]].push_back({car.model, car.s, car.paint_index});
    else if (const auto* c = std::get_if<Connector>(&segment.kind))
      o.turning[segment.end_node].push_back(c->from);
  }
  return o;
}

struct Place {
  float start = 0, end = 0;
  bool open = false;
};

std::vector<Place> lane_places(const TrafficState& state, const RoadSegment& lane, SegmentId id, float radius) {
  const float len = lane.length;
  // A lane without tiles is cut into pieces of at most 20 m: 90 m gives 5 places of 18 m, and the
  // least is one place.
  const std::size_t n = !lane.tiles.empty() ? lane.tiles.size()
                                            : std::max<std::size_t>(1, core::saturate_cast<std::size_t>(std::ceil(len / 20)));
  std::vector<Place> places(n);
  for (std::size_t k = 0; k < n; ++k) {
    Place& place = places[k];
    place.start = static_cast<float>(k) * len / static_cast<float>(n);
    place.end = static_cast<float>(k + 1) * len / static_cast<float>(n);
    const float m = (place.start + place.end) / 2;
    const Vec3 p = segment_point_at(lane, m).point;
    const auto [i, a] = nearest_focus(state, p);
    if (i >= state.focus.size() || a > radius || std::fabs(p.y - state.focus[i].position.y) > 40.0f) continue;
    const bool seen = place_in_view(state, id, m, p);
    // Before warm, a place opens from 20 m on if it is in view or lies 5 m inside the unseen
    // radius, a margin that keeps a new car from being removed right away. Once warm, it must be
    // in view and at least far_spawn_distance away.
    if (state.warm == 0)
      place.open = a >= 20.0f && (seen || a <= state.despawn_radius_unseen - 5.0f);
    else
      place.open = seen && a >= state.far_spawn_distance;
  }
  return places;
}

std::int64_t place_of(float s, float len, std::size_t n) {
  // With 5 places on 90 m, s = 40 gives 2.2 and so place 2; s = 90 gives 5 and is held at 4. The
  // lower bound on len keeps a lane of no length from dividing by zero.
  const float k = std::floor(static_cast<float>(n) * s / core::fmax(len, 0.001f));
  return std::min<std::int64_t>(static_cast<std::int64_t>(n) - 1, std::max<std::int64_t>(0, core::saturate_cast<std::int64_t>(k)));
}

AdjacentCar adjacent_of(const Occupant& o) { return {true, o.model, o.paint_index}; }

// Fills one lane backwards from its first car (or its end) and forwards beyond its last car
// (or from its start). False when the budget is full.
bool fill_lane(TrafficState& state, std::span<const std::uint64_t> models, const RoadGraph& graph, SegmentId id,
               const std::vector<Place>& places, Occupancy& occupancy, SpawnBudget& budget,
               const TrafficStepInput& input) {
  const RoadSegment& lane = graph.segments[id];
  const float len = lane.length;
  const auto n = static_cast<std::int64_t>(places.size());
  std::vector<Occupant> list;
  if (auto found = occupancy.lanes.find(id); found != occupancy.lanes.end()) {
    list = std::move(found->second);
    occupancy.lanes.erase(found);
  }
  std::ranges::stable_sort(list, {}, &Occupant::s);
  // Ten metres stay free at an end whose node a car on a connector is heading for.
  const float low = occupancy.turning.contains(lane.start_node) ? 10.0f : 0.0f;
  const float high = occupancy.turning.contains(lane.end_node) ? len - 10.0f : len;

  // Backwards from the first car.
  std::int64_t k = n - 1;
  // pos is the farthest point along the lane where the next car may stand, and k the place being
  // tried; both go down from here.
  float pos = high;
  AdjacentCar adjacent;
  if (!list.empty()) {
    const Occupant c = list.front();
    const float gap = spawn_gap(state, lane, c.s);
    k = place_of(c.s, len, places.size());
    pos = c.s - gap;
    adjacent = adjacent_of(c);
  }
  while (pos > low && k >= 0) {
    const Place& place = places[static_cast<std::size_t>(k)];
    if (!place.open || place.start > pos) {
      --k;
      continue;
    }
    // The last twentieth of a place is left out: in one from 18 to 36 m the car stands at 35.1 m
    // at most.
    const float cand = core::fmin(pos, place.start + 0.95f * (place.end - place.start));
    const SpawnOutcome outcome = try_spawn_at(state, models, graph, id, cand, adjacent, budget, input);
    if (outcome.kind == SpawnOutcome::Kind::full) return false;
    if (outcome.kind == SpawnOutcome::Kind::blocked) {
      --k;
      continue;
    }
    const Occupant placed{outcome.model, cand, outcome.paint_index};
    // Going in at the front keeps the list sorted by s, so list.back() further down is still the
    // lane's last car.
    list.insert(list.begin(), placed);
    adjacent = adjacent_of(placed);
    pos = cand - spawn_gap(state, lane, cand);
    // k stays when the next position is still inside this place, so a long place can take several
    // cars.
    if (pos <= low || pos < place.start) --k;
  }

  // Not forwards while a car turns out of the lane's end.
  if (const auto turning = occupancy.turning.find(lane.end_node);
      turning != occupancy.turning.end() && std::ranges::find(turning->second, id) != turning->second.end())
    return true;
  k = 0;
  pos = low;
  adjacent = {};
  if (!list.empty()) {
    // Starts beyond the last car, counting those just placed: a lane that was empty continues from
    // the first car put in above.
    const Occupant c = list.back();
    const float gap = spawn_gap(state, lane, len - c.s);
    k = place_of(c.s, len, places.size());
    pos = c.s + gap;
    adjacent = adjacent_of(c);
  }
  while (k < n && pos < high) {
    const Place& place = places[static_cast<std::size_t>(k)];
    if (!place.open || pos >= place.end) {
      ++k;
      continue;
    }
    float cand = core::fmax(pos, place.start);
    for (;;) {
      const SpawnOutcome outcome = try_spawn_at(state, models, graph, id, cand, adjacent, budget, input);
      if (outcome.kind == SpawnOutcome::Kind::full) return false;
      if (outcome.kind == SpawnOutcome::Kind::blocked) {
        ++k;
        break;
      }
      adjacent = {true, outcome.model, outcome.paint_index};
      pos = cand + spawn_gap(state, lane, len - cand);
      if (pos >= high || pos >= place.end) {
        ++k;
        break;
      }
      cand = pos;
    }
  }
  return true;
}

void lane_pass(TrafficState& state, std::span<const std::uint64_t> models, const RoadGraph& graph, float radius,
               SpawnBudget& budget, const TrafficStepInput& input) {
  // With one focus point the counts stay empty and try_spawn_at skips the share test; the target
  // is then the same limit.
  if (state.focus.size() >= 2) budget.focus_counts = per_focus_counts(state);
  const std::vector<Candidate> candidates = lane_candidates(state, graph, radius);
  Occupancy occupancy = lane_occupancy(state, graph);
  // Every place tried asks whether a car or obstacle stands near it.
  if (budget.crowd != nullptr) budget.crowd->build(state, input.obstacles);
  for (const Candidate& c : candidates) {
    // A lane its cars must leave takes none; asked here, not of every candidate, since the
    // question is dear and the pass often ends with the budget full. A lane none of whose
    // places can open (near the focus points once warm) is not asked at all.
    if (state.lane_logic != 0 && lane_must_shift(graph, c.lane)) continue;
    const RoadSegment& lane = graph.segments[c.lane];
    if (!lane_may_open(state, lane)) continue;
    const std::vector<Place> places = lane_places(state, lane, c.lane, radius);
    if (std::ranges::none_of(places, &Place::open)) continue;
    if (!fill_lane(state, models, graph, c.lane, places, occupancy, budget, input)) return;
  }
}

// The focus point the scatter pass serves next, or none when every one has its share.
std::optional<std::uint64_t> scatter_centre(TrafficState& state, bool& by_count) {
  const std::size_t count = state.focus.size();
  by_count = count >= 2;
  if (count == 0) return std::nullopt;
  if (count == 1) return 0;
  // Cleared by spawn_traffic in each step and filled at the first attempt, after the lane pass has
  // added its cars.
  if (state.focus_counts.empty()) state.focus_counts = per_focus_counts(state);
  for (std::size_t j = 1; j <= count; ++j) {
    // Goes round from the point after the one served last: with 3 points and point 1 served last,
    // the order is 2, 0, 1.
    const std::uint64_t i = (state.scatter_focus + j) % count;
    if (state.focus_counts[i] < state.cars_per_focus) {
      state.scatter_focus = i;
      return i;
    }
  }
  return std::nullopt;
}

// One scatter attempt; false ends the pass (every focus point has its share).
bool scatter_once(TrafficState& state, std::span<const std::uint64_t> models, const RoadGraph& graph,
                  SpawnBudget& budget, const TrafficStepInput& input) {
  bool by_count = false;
  const auto index = scatter_centre(state, by_count);
  if (!index) return false;
  const Vec3 centre = state.focus[*index].position;
  const float big = state.despawn_radius_unseen - 15.0f;
  const float u1 = state.rng.uniform();
  const float u2 = state.rng.uniform();
  const float theta = two_pi * u1;
  // The root spreads the points evenly over the ring's area rather than crowding them near the
  // centre. 625 is 25 squared: with big = 145, u2 = 0 gives 25 m, 0.5 gives about 104 m and 1
  // gives 145 m.
  const float r = std::sqrt(u2 * (big * big - 625.0f) + 625.0f);
  const Vec3 probe{centre.x + r * std::cos(theta), centre.y, centre.z + r * std::sin(theta)};
  const auto found = nearest_segment(graph, probe, 20.0f);
  // True here and below means that this attempt is spent, not that a car was placed.
  if (!found) return true;
  const SegmentId id = found->id;
  const float s = found->along;
  const RoadSegment& lane = segment_at(graph, id);
  if (lane.restricted || (state.lane_logic != 0 && lane_must_shift(graph, id))) return true;
  if (graph.max_spawn_weight > 1) {
    const float u = state.rng.uniform();
    // Thins out lanes of low density: with a largest weight of 2, a lane of density 0 passes for u
    // up to 0.5 and one of density 2 for u up to 1.
    if (u * graph.max_spawn_weight > 1 + 0.5f * static_cast<float>(lane.density)) return true;
  }
  const SegmentPlace at = segment_point_at(lane, s);
  const Vec3 p = at.point;
  // The point was moved by up to 20 m to reach the lane, so the ring has to be checked again.
  if (flat_distance(p, centre) > big || std::fabs(p.y - centre.y) > 40.0f) return true;
  if (near_vehicle(input, p, 15.0f)) return true;
  if (core::fmin(nearest_focus_distance(state, p), flat_distance(p, centre)) < 25.0f) return true;
  // A car may appear here from 25 m on, so the point must be out of sight, which the lane pass
  // does not ask.
  if (spawn_point_seen(state, input.world, p, at.direction.x, at.direction.z) || in_no_spawn_zone(state, p) ||
      state.closed_lanes.contains(id) || flee_blocks(state, p))
    return true;
  const float gap = spawn_gap(state, lane, lane.length - s);
  AdjacentCar adjacent;
  for (const TrafficCar& car : state.cars) {
    if (within3(car_origin(car), p, 8.0f)) return true;
    if (car.route.empty() || car.route[0] != id) continue;
    if (std::fabs(car.s - s) < gap) return true;
    adjacent = {true, car.model, car.paint_index};
  }
  const auto model = pick_lane_model(state, models, lane.flags, adjacent, centre.x, centre.z);
  if (!model) return true;
  new_lane_car(state, graph, *model, id, s, adjacent);
  budget.ambient += 1;
  // focus_counts is not filled for a single focus point, so it may not be indexed then.
  if (by_count) state.focus_counts[*index] += 1;
  return true;
}

}  // namespace

// Height is left out: a focus point 30 m straight above is at distance 0. Without focus points the
// answer is infinite, which refuses places and lets far cars be removed.
float nearest_focus_distance(const TrafficState& state, const Vec3& point) {
  // The grid's nearest distance is the list's nearest distance (it leaves out only points that
  // no distance can reach); a short list is cheaper to scan than the grid's cells.
  if (state.focus_grid && state.focus.size() > linear_focus_scan) {
    const auto n = grid_nearest(*state.focus_grid, point);
    return n ? n->distance : infinite;
  }
  float best = infinite;
  for (const FocusPoint& f : state.focus)
    if (!flat_surely_beyond(f.position, point, best)) best = core::fmin(best, flat_distance(f.position, point));
  return best;
}

std::uint64_t nearest_focus_index(const TrafficState& state, const Vec3& point) {
  // This and nearest_focus do not call each other in circles: that one comes back here just
  // without a grid, and this one goes there just with a grid.
  if (state.focus_grid) {
    // A short list: a unique nearest point is the grid's answer; only a tie needs the grid's
    // own order (both in nearest_focus's scan).
    if (state.focus.size() <= linear_focus_scan) return nearest_focus(state, point).index;
    const auto n = grid_nearest(*state.focus_grid, point);
    return n ? n->index : 0;
  }
  // Zero is also the answer for an empty list, which callers catch by comparing the index with the
  // list's size. Among equal distances the lower index wins.
  if (state.focus.size() <= 1) return 0;
  std::uint64_t best = 0;
  float best_d = distance(state.focus[0].position, point);
  for (std::size_t i = 1; i < state.focus.size(); ++i) {
    const float d = distance(state.focus[i].position, point);
    if (d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

NearestFocus nearest_focus(const TrafficState& state, const Vec3& point) {
  if (!state.focus_grid) return {nearest_focus_index(state, point), nearest_focus_distance(state, point)};
  if (state.focus.size() > linear_focus_scan) {  // both answers of one grid query
    const auto n = grid_nearest(*state.focus_grid, point);
    return {n ? n->index : 0, n ? n->distance : infinite};
  }
  // A short list: the nearest distance and the nearest finite point (the grid leaves the others
  // out) in one scan; a unique nearest point is the grid's answer, only a tie needs its order.
  float nearest = infinite;
  std::optional<std::uint64_t> best;
  float best_d = infinite;
  bool tie = false;
  for (std::size_t i = 0; i < state.focus.size(); ++i) {
    // Farther than the best so far: it changes neither the index, nor a tie, nor the distance.
    const bool counted = finite(state.focus[i].position);
    if (counted && best && flat_surely_beyond(state.focus[i].position, point, best_d)) continue;
    const float d = flat_distance(state.focus[i].position, point);
    nearest = core::fmin(nearest, d);
    if (!counted) continue;
    if (!best || d < best_d) {
      best = i;
      best_d = d;
      // A nearer point undoes an earlier tie: distances 3, 3, 2 end with none.
      tie = false;
    } else if (d == best_d) {
      tie = true;
    }
  }
  if (!tie) return {best.value_or(0), nearest};
  const auto n = grid_nearest(*state.focus_grid, point);
  return {n ? n->index : 0, nearest};
}

// False means that lane_places would open nothing on this lane once warm, so lane_pass can save
// the work; true leaves the question open.
bool lane_may_open(const TrafficState& state, const RoadSegment& lane) {
  if (state.warm == 0 || state.focus.empty()) return true;
  // A point between two points of the lane is no farther from the focus point nearest to one of
  // them than the farther of the two (distance to a point is convex along a straight piece); a
  // metre covers the rounding of the point taken along the piece.
  const auto& points = lane.points;
  if (points.size() < 2) return true;
  const auto bound = [&](const Vec3& a, const Vec3& b, std::uint64_t i) {
    if (i >= state.focus.size()) return infinite;
    const Vec3& f = state.focus[i].position;
    return core::fmax(flat_distance(a, f), flat_distance(b, f));
  };
  std::uint64_t at = nearest_focus(state, points[0]).index;
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    const std::uint64_t next = nearest_focus(state, points[k + 1]).index;
    // A piece is bounded by its farther end: ends 30 and 60 m from one focus point bound it by 60,
    // so with the metre added it cannot open if far_spawn_distance is above 61.
    const float nearest = core::fmin(bound(points[k], points[k + 1], at), bound(points[k], points[k + 1], next));
    if (!(nearest + 1.0f < state.far_spawn_distance)) return true;
    at = next;
  }
  return false;
}

bool place_in_view(const TrafficState& state, SegmentId /*lane*/, float /*s*/, const Vec3& point) {
  // Without a view at any focus point nothing can be told to be hidden, so the point counts as in
  // view.
  if (!any_view(state)) return true;
  // Half is the cosine of 60 degrees. A single focus point is asked without a limit of distance;
  // several are asked with despawn_radius_seen.
  if (state.focus.size() == 1) return view_dot(state.focus[0], point) > 0.5f;
  return focus_in_view_60(view_set(state), point, state.despawn_radius_seen);
}

bool car_in_view(const TrafficState& state, const TrafficCar& car) {
  const Vec3 p = car_origin(car);
  const SegmentId lane = car.route.empty() ? 0 : car.route[0];
  if (place_in_view(state, lane, car.s, p)) return true;
  // The cosine of 70 degrees is about 0.342, so a car stays in view for 10 degrees beyond the cone
  // used for places: one at 65 degrees is still judged by the seen radius in despawn_pass.
  if (state.focus.size() == 1) return view_dot(state.focus[0], p) > 0.342f;
  return focus_in_view_70(view_set(state), p, state.despawn_radius_seen);
}

bool spawn_point_seen(const TrafficState& state, const FrameCollision* world, const Vec3& point, float hx, float hz) {
  float fx = hx, fz = hz;
  const float len = std::hypot(fx, fz);
  if (len > 0 && std::isfinite(len)) {
    fx /= len;
    fz /= len;
  } else {
    fx = 0;
    fz = 1;
  }
  const Vec3 forward{fx, 0, fz}, side{fz, 0, -fx};
  const Vec3 raised{point.x, point.y + 1.5f, point.z};
  // A point low in the middle and the four corners of a box 4.6 m long and 1.8 m wide, 1.5 m up.
  // For a point at the origin heading along +z, the corners are at x = 0.9 or -0.9 and z = 2.3 or
  // -2.3.
  const Vec3 tests[5] = {
      point + Vec3{0, 0.8f, 0},
      raised + forward * 2.3f + side * 0.9f,
      raised + forward * 2.3f - side * 0.9f,
      raised - forward * 2.3f + side * 0.9f,
      raised - forward * 2.3f - side * 0.9f,
  };
  for (const FocusPoint& f : state.focus) {
    if (!(flat_distance(f.position, point) <= state.despawn_radius_seen)) continue;
    // A focus point without a view could be looking this way, so it counts as seeing the point.
    if (!f.has_view()) return true;
    for (const Vec3& t : tests) {
      const Vec3 d = t - f.eye;
      const float dist = length(d);
      const Vec3 u = d * (1 / core::fmax(dist, 0.001f));
      if (!(dot(u, f.look) > 0.342f)) continue;
      if (world == nullptr) return true;
      // The ray ends 0.5 m short, so that a hit means cover in between and not the surface at the
      // tested point itself. Without a collision world the cone alone decides.
      if (!world->frame_raycast(f.eye, u, core::fmax(dist - 0.5f, 0.0f)).hit()) return true;
    }
  }
  return false;
}

SpawnOutcome try_spawn_at(TrafficState& state, std::span<const std::uint64_t> models, const RoadGraph& graph,
                          SegmentId lane, float s, const AdjacentCar& adjacent, SpawnBudget& budget,
                          const TrafficStepInput& input) {
  if (budget.ambient >= budget.target) return {SpawnOutcome::Kind::full};
  const RoadSegment& segment = segment_at(graph, lane);
  const Vec3 p = segment_point_at(segment, s).point;
  const auto [i, a] = nearest_focus(state, p);
  const bool counted = i < budget.focus_counts.size();
  if (a < budget.clearance || (counted && budget.focus_counts[i] >= state.cars_per_focus) ||
      in_no_spawn_zone(state, p) || flee_blocks(state, p))
    return {};
  if (budget.crowd != nullptr) {
    // Files the cars placed since the last call, so a car from this very pass blocks its
    // neighbours too.
    budget.crowd->file_new_cars(state);
    if (near_target(input, p, 8.0f) || budget.crowd->obstacle_within(p, 8.0f) || budget.crowd->car_within(p, 8.0f))
      return {};
  } else {
    if (near_vehicle(input, p, 8.0f)) return {};
    for (const TrafficCar& car : state.cars)
      if (within3(car_origin(car), p, 8.0f)) return {};
  }
  const Vec3 reference = i < state.focus.size() ? state.focus[i].position : p;
  const auto model = pick_lane_model(state, models, segment.flags, adjacent, reference.x, reference.z);
  if (!model) return {};
  const LaneCarChoice placed = new_lane_car(state, graph, *model, lane, s, adjacent);
  budget.ambient += 1;
  if (counted) budget.focus_counts[i] += 1;
  return {SpawnOutcome::Kind::spawned, placed.model, placed.paint_index};
}

float spawn_gap(TrafficState& state, const RoadSegment& lane, float room) {
  float g = 0;
  // One draw in eight gives a short gap of 10 m; otherwise it is 40 m, or between 40 and 60 m
  // where the room allows.
  if (((state.rng.next() >> 32) & 7) == 0) {
    g = 10;
  } else if (room < 40) {
    g = 40;
  } else {
    const float u = state.rng.uniform();
    g = 40 + u * (core::fmin(room, 60.0f) - 40);
  }
  if ((lane.flags & 0x10) != 0) g *= 3;
  g /= state.density_factor;
  // Worked through: room 50 and u = 0.5 give 45 m, flag 0x10 makes it 135, a density factor of 1.5
  // makes it 90, and lane density 2 halves that to 45. On a lane with a density the gap does not
  // fall below speed_limit, one second of travel in metres.
  if (lane.density > 0) {
    g /= 1 + 0.5f * static_cast<float>(lane.density);
    g = core::fmax(g, lane.speed_limit);
  }
  return g;
}

void spawn_traffic(TrafficState& state, const TrafficStepInput& input) {
  set_focus_points(state, input);
  state.focus_counts.clear();
  const std::uint64_t target = state.focus.size() * state.cars_per_focus;
  despawn_pass(state);
  surplus_pass(state, target);
  record_views(state);
  // Removal has run by now, so cars still go while traffic is switched off.
  if (state.settings.on == 0 || !state.road_graph) return;  // without a region nothing can be placed
  const RoadGraph& graph = *state.road_graph;
  const std::vector<std::uint64_t> models = spawnable_models(state);
  if (models.empty()) return;
  const float radius = state.warm != 0 ? state.spawn_radius : core::fmax(state.spawn_radius, 200.0f);
  SpawnCrowd crowd;
  SpawnBudget budget{target, ambient_count(state), {}, state.warm != 0 ? 30.0f : 20.0f, &crowd};
  if (budget.ambient < target) lane_pass(state, models, graph, radius, budget, input);
  if (state.scatter != 0 && state.warm != 0)
    for (int attempt = 0; attempt < 3 && budget.ambient < target; ++attempt)
      if (!scatter_once(state, models, graph, budget, input)) break;
  const auto names = traffic_model_names(state);
  const bool all_loaded = std::ranges::all_of(names, [&](const std::string& n) { return state.model_names.contains(n); });
  // Comes last, so the step in which the last model arrives still fills at close range. Past 15 on
  // the clock a model that never loads no longer holds this up, provided some model can spawn, and
  // nothing here sets warm back.
  if (all_loaded || state.clock > 15.0) state.warm = 1;
}

}  // namespace brenvik::game::traffic
