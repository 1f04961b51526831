// A* route search over the segments' `next` links, with per-thread scratch that a generation
// number clears: costs and parents of an earlier search are stale once the generation moves on.
// With the graph's route tables, a target in no part that the start leads to is answered at once
// and the estimate adds landmark bounds to the straight line.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/graph/route_tables.hpp"
#include "scratch.hpp"
#include "vec_ops.hpp"

namespace brenvik::game::traffic {
namespace {

// Costs are floats in the plain search; the tables' search adds them up in double precision.
template <class Cost>
struct OpenEntry {
  Cost priority = 0;  // cost + estimate
  Cost cost = 0;
  SegmentId segment = 0;
};
// std::push_heap keeps the largest first: order so that the cheapest comes out.
template <class Cost>
bool later(const OpenEntry<Cost>& a, const OpenEntry<Cost>& b) {
  return a.priority > b.priority;
}

template <class Cost>
struct RouteScratch {
  std::vector<Cost> cost;
  std::vector<SegmentId> parent;
  std::vector<std::uint32_t> stamp;  // the generation that wrote cost and parent
  std::uint32_t generation = 0;
  std::vector<OpenEntry<Cost>> heap;

  void begin(std::size_t segment_count) {
    if (stamp.size() < segment_count) {
      cost.resize(segment_count);
      parent.resize(segment_count);
      stamp.resize(segment_count, 0);
    }
    if (++generation == 0) {
      std::ranges::fill(stamp, 0);
      generation = 1;
    }
    heap.clear();
  }
  bool known(SegmentId id) const { return stamp[id] == generation; }
  void set(SegmentId id, Cost c, SegmentId from) {
    cost[id] = c;
    parent[id] = from;
    stamp[id] = generation;
  }
};

template <class Cost>
Scratch<RouteScratch<Cost>>& route_scratch() {
  thread_local Scratch<RouteScratch<Cost>> scratch;
  return scratch;
}

}  // namespace

Scratch<std::vector<CellEntry>>& near_scratch() {
  thread_local Scratch<std::vector<CellEntry>> scratch;
  return scratch;
}

namespace {

// The segments as the search reads them: from their records (a graph without route tables), with
// the straight-line estimate alone.
struct SegmentWalk {
  using Cost = float;
  static constexpr bool prunes = false;
  const RoadGraph& graph;
  Vec3 target;
  std::span<const SegmentId> next(SegmentId id) const { return segment_at(graph, id).next; }
  float length(SegmentId id) const { return segment_at(graph, id).length; }
  bool restricted(SegmentId id) const { return segment_at(graph, id).restricted; }
  float estimate(SegmentId id) const { return distance(segment_at(graph, id).points.back(), target); }
};

// The largest lower bound on the road distance from `id` to `to` that the landmarks give:
// d(L, to) <= d(L, id) + d(id, to) and d(id, L) <= d(id, to) + d(to, L). A missing way gives
// infinity minus infinity or minus infinity, which the comparisons pass over.
double landmark_bound(const RouteTables& t, SegmentId id, SegmentId to) {
  constexpr std::uint32_t k_count = route_landmark_count;
  const float* at = t.landmark_distances.data() + static_cast<std::size_t>(id) * 2 * k_count;
  const float* goal = t.landmark_distances.data() + static_cast<std::size_t>(to) * 2 * k_count;
  double bound = 0;
  for (std::uint32_t k = 0; k < k_count; ++k) {
    // Comparisons pass over NaN (no way on either side) as fmax would, without its call.
    const double forward = static_cast<double>(goal[k]) - at[k];
    const double backward = static_cast<double>(at[k_count + k]) - goal[k_count + k];
    if (forward > bound) bound = forward;
    if (backward > bound) bound = backward;
  }
  return bound;
}

// The landmark bound is tight along whole bands of a street grid: every segment that the
// landmark behind the start reaches through the start gets the same total as the best route, to
// a fraction of a millimetre. A twenty-thousandth of the straight-line distance left (5 mm a
// hundred metres, well above the rounding of the landmark distances), added to each estimate,
// draws the search along such a band towards the target instead of filling it; a route found is
// then longer than the best one by at most a twenty-thousandth of the largest straight-line
// distance from the target along the best route.
inline constexpr double straight_pull = 5e-5;

// The same from the route tables, with the landmark bound besides the straight line: the larger
// of the two is still never above the remaining cost, so the search finds routes as short (but
// for the pull above), only expanding far fewer segments. Costs are summed in double precision.
// The target itself is estimated at 0 (its cost is final when it is queued), so it comes out as
// soon as no shorter route may remain. A segment from which the target cannot be reached gets an
// infinite estimate and is never queued.
struct TableWalk {
  using Cost = double;
  static constexpr bool prunes = true;
  const RouteTables& t;
  Vec3 target;
  SegmentId to;
  std::uint32_t to_part;
  const std::vector<std::uint32_t>& parts;
  std::span<const SegmentId> next(SegmentId id) const {
    return {t.next.data() + t.next_begin[id], t.next.data() + t.next_begin[id + 1]};
  }
  double length(SegmentId id) const { return t.nodes[id].length; }
  bool restricted(SegmentId id) const { return t.nodes[id].restricted; }
  double estimate(SegmentId id) const {
    // Parts numbered below the target's cannot lead to it.
    if (parts[id] < to_part) return std::numeric_limits<double>::infinity();
    if (id == to) return 0;
    // d(id, to) counts the target's length, which entering it does not.
    const double straight = distance(t.nodes[id].end, target);
    const double road = landmark_bound(t, id, to) - t.nodes[to].length;
    return (road > straight ? road : straight) + straight_pull * straight;
  }
};

template <class Walk, class Order, class Cost = typename Walk::Cost>
RouteSearch search_route(const Walk& walk, const Order& order, std::size_t segment_count, SegmentId from,
                         Cost start_cost, Cost start_estimate, SegmentId to, bool allow_restricted) {
  ScratchLease<RouteScratch<Cost>> lease(route_scratch<Cost>());
  RouteScratch<Cost>& search = lease.get();
  search.begin(segment_count);
  const auto push = [&](SegmentId id, Cost cost, Cost estimate) {
    search.heap.push_back({cost + estimate, cost, id});
    std::ranges::push_heap(search.heap, order);
  };
  search.set(from, start_cost, from);
  push(from, start_cost, start_estimate);
  RouteSearch result;
  while (!search.heap.empty()) {
    std::ranges::pop_heap(search.heap, order);
    const OpenEntry<Cost> entry = search.heap.back();
    search.heap.pop_back();
    if (entry.cost > search.cost[entry.segment]) continue;
    if (entry.segment == to) {
      std::vector<SegmentId> route{to};
      for (SegmentId at = to; at != from;) {
        at = search.parent[at];
        route.push_back(at);
      }
      std::ranges::reverse(route);
      result.route = std::move(route);
      return result;
    }
    if (result.expansions >= plan_route_expansion_cap) return result;
    ++result.expansions;
    for (const SegmentId next : walk.next(entry.segment)) {
      if (!allow_restricted && walk.restricted(next)) continue;
      const Cost cost = entry.cost + (next == to ? Cost{0} : walk.length(next));
      if (search.known(next) && !(search.cost[next] > cost)) continue;
      const float estimate = walk.estimate(next);
      if constexpr (Walk::prunes)
        if (!(estimate < std::numeric_limits<Cost>::infinity())) continue;
      search.set(next, cost, entry.segment);
      push(next, cost, estimate);
    }
  }
  return result;
}

}  // namespace

RouteSearch plan_route_search(const RoadGraph& graph, SegmentId from, float s, SegmentId to, bool allow_restricted) {
  const RoadSegment& start = segment_at(graph, from);
  const RoadSegment& goal = segment_at(graph, to);
  if (from == to) return {std::vector<SegmentId>{from}, 0};

  const RouteTables* tables = graph.route_tables.get();
  if (tables && tables->segment_count != graph.segments.size()) tables = nullptr;
  if (tables && !route_reachable(*tables, from, to, allow_restricted)) return {};

  const Vec3 target = goal.points.front();
  const std::size_t n = graph.segments.size();
  if (!tables) {
    const SegmentWalk walk{graph, target};
    return search_route(walk, later<float>, n, from, start.length - s, walk.estimate(from), to, allow_restricted);
  }
  const RouteParts& parts = allow_restricted ? tables->every : tables->open;
  const TableWalk walk{*tables, target, to, parts.of_segment[to], parts.of_segment};
  const double start_cost = static_cast<double>(start.length) - s;
  const double start_estimate = walk.estimate(from);
  return search_route(walk, later<double>, n, from, start_cost, start_estimate, to, allow_restricted);
}

std::optional<std::vector<SegmentId>> plan_route(const RoadGraph& graph, SegmentId from, float s, SegmentId to,
                                                 bool allow_restricted) {
  return plan_route_search(graph, from, s, to, allow_restricted).route;
}

}  // namespace brenvik::game::traffic
