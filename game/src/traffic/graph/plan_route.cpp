// A* route search over the segments' `next` links, with per-thread scratch that a generation
// number clears: costs and parents of an earlier search are stale once the generation moves on.
// Costs are summed in double precision, which adds the float lengths of a city without rounding
// (they are whole multiples of 2^-28 m, far below 2^53 of that unit all together), so that a
// route's cost is its true length whatever the order of its segments, and the search returns a
// shortest route. With the graph's route tables, a target in no part that the start leads to is
// answered at once, and the estimate is the landmark bound, which gives a route of the very cost
// of the plain search's.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/graph/route_tables.hpp"
#include "scratch.hpp"
#include "vec_ops.hpp"

namespace brenvik::game::traffic {
namespace {

struct OpenEntry {
  double priority = 0;  // cost + estimate
  double cost = 0;
  SegmentId segment = 0;
};
// std::push_heap keeps the largest first: order so that the cheapest comes out. Of equal
// priorities the one of the larger cost comes out first, nearer the target by its estimate, so
// that among many equally short ways the search follows one through to the end; then the lower
// segment id. A function object, which the heap's moves inline.
constexpr auto later = [](const OpenEntry& a, const OpenEntry& b) {
  if (a.priority != b.priority) return a.priority > b.priority;
  if (a.cost != b.cost) return a.cost < b.cost;
  return a.segment > b.segment;
};

// A segment's cost, parent and the generation that wrote them, side by side: a search reads
// them together, of segments all over the graph.
struct RouteSlot {
  double cost = 0;
  SegmentId parent = 0;
  std::uint32_t stamp = 0;
};

struct RouteScratch {
  std::vector<RouteSlot> slots;
  std::uint32_t generation = 0;
  std::vector<OpenEntry> heap;

  void begin(std::size_t segment_count) {
    if (slots.size() < segment_count) slots.resize(segment_count);
    if (++generation == 0) {
      for (RouteSlot& slot : slots) slot.stamp = 0;
      generation = 1;
    }
    heap.clear();
  }
  bool known(SegmentId id) const { return slots[id].stamp == generation; }
  double cost(SegmentId id) const { return slots[id].cost; }
  SegmentId parent(SegmentId id) const { return slots[id].parent; }
  void set(SegmentId id, double c, SegmentId from) { slots[id] = {c, from, generation}; }
};

Scratch<RouteScratch>& route_scratch() {
  thread_local Scratch<RouteScratch> scratch;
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
  static constexpr bool prunes = false;
  const RoadGraph& graph;
  Vec3 target;
  std::span<const SegmentId> next(SegmentId id) const { return segment_at(graph, id).next; }
  double length(SegmentId id) const { return segment_at(graph, id).length; }
  bool restricted(SegmentId id) const { return segment_at(graph, id).restricted; }
  double estimate(SegmentId id) const { return distance(segment_at(graph, id).points.back(), target); }
  void prefetch(SegmentId) const {}
};

// The largest lower bound on the road distance from `id` to `to` that the landmarks give:
// d(L, to) <= d(L, id) + d(id, to) and d(id, L) <= d(id, to) + d(to, L). A missing way gives
// infinity minus infinity or minus infinity, which the comparisons pass over.
double landmark_bound(const RouteTables& t, SegmentId id, SegmentId to) {
  constexpr std::uint32_t k_count = route_landmark_count;
  static_assert(k_count % 2 == 0);
  // Two landmarks at a time in the vector unit; the comparison is false for NaN (no way on either
  // side), which keeps the bound as it is, as fmax would.
  using Pair = double __attribute__((vector_size(16)));
  const double* at = t.landmark_distances.data() + static_cast<std::size_t>(id) * 2 * k_count;
  const double* goal = t.landmark_distances.data() + static_cast<std::size_t>(to) * 2 * k_count;
  const auto load = [](const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  Pair forward_bound{0, 0}, backward_bound{0, 0};
  for (std::uint32_t k = 0; k < k_count; k += 2) {
    const Pair forward = load(goal + k) - load(at + k);
    const Pair backward = load(at + k_count + k) - load(goal + k_count + k);
    forward_bound = forward > forward_bound ? forward : forward_bound;
    backward_bound = backward > backward_bound ? backward : backward_bound;
  }
  const Pair bound = forward_bound > backward_bound ? forward_bound : backward_bound;
  return bound[0] > bound[1] ? bound[0] : bound[1];
}

// What the landmark bound gives away so that rounding never lifts it above the remaining cost.
// A double sum rounds by at most 2^-53 of its result, and no result here exceeds `total` (the
// start's cost and every length): the landmark distances, each summed over at most n segments,
// may be off by n such roundings, the bound's subtractions add three, and the rest of a route
// summed onto a segment's cost may come out lower than its true length by n more; 3 (n + 2)
// covers them all. Float lengths of a city sum without rounding, and the margin, a hundredth of
// a millimetre, only weakens the bound.
// When the lengths and the start's cost are whole multiples of one power of two 2^q and no sum
// reaches 2^(53 + q) (the generated city's lengths are multiples of 2^-28 m), every sum and
// difference is exact and nothing needs giving away: routes of equal length then have equal
// priorities all along, and the order of equal priorities decides between them.
double rounding_margin(const RouteTables& t, double start_cost) {
  const double total = std::fabs(start_cost) + t.length_sum;
  const int grain = std::min(t.length_grain, lowest_bit_exponent(start_cost));
  // A priority adds an estimate, itself below the sum of all lengths, to a cost.
  if (grain < std::numeric_limits<int>::max() - 64 && total + t.length_sum < std::ldexp(1.0, 53 + grain)) return 0;
  return 3.0 * (static_cast<double>(t.segment_count) + 2.0) * std::ldexp(total, -53);
}

// The same from the route tables, with the landmark bound for estimate: it is never above the
// remaining cost, and the difference of two road distances never falls by more than the length
// of the segment entered, so the search finds a shortest route, of the plain search's cost to
// the bit, expanding far fewer segments; of routes of equal cost either may come out. There is
// no pull towards the target, which would favour a longer route nearer the straight line. The
// straight line itself is left out: segments that follow one another may be a few centimetres
// apart, across which it is no lower bound.
// The target itself is estimated at 0 (its cost is final when it is queued), so it comes out as
// soon as no shorter route may remain. A segment from which the target cannot be reached gets an
// infinite estimate and is never queued.
struct TableWalk {
  static constexpr bool prunes = true;
  const RouteTables& t;
  SegmentId to;
  std::uint32_t to_part;
  const std::vector<std::uint32_t>& parts;
  double given_away;  // the target's length and the rounding margin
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
    const double road = landmark_bound(t, id, to) - given_away;
    return road > 0 ? road : 0;
  }
  void prefetch(SegmentId id) const {
    const double* row = t.landmark_distances.data() + static_cast<std::size_t>(id) * 2 * route_landmark_count;
    for (std::uint32_t k = 0; k < 2 * route_landmark_count; k += 8) __builtin_prefetch(row + k);
    __builtin_prefetch(&t.nodes[id]);
  }
};

template <class Walk>
RouteSearch search_route(const Walk& walk, std::size_t segment_count, SegmentId from, double start_cost,
                         SegmentId to, bool allow_restricted) {
  ScratchLease<RouteScratch> lease(route_scratch());
  RouteScratch& search = lease.get();
  search.begin(segment_count);
  const auto push = [&](SegmentId id, double cost, double estimate) {
    search.heap.push_back({cost + estimate, cost, id});
    std::ranges::push_heap(search.heap, later);
  };
  search.set(from, start_cost, from);
  push(from, start_cost, walk.estimate(from));
  RouteSearch result;
  while (!search.heap.empty()) {
    std::ranges::pop_heap(search.heap, later);
    const OpenEntry entry = search.heap.back();
    search.heap.pop_back();
    if (entry.cost > search.cost(entry.segment)) continue;
    if (entry.segment == to) {
      std::vector<SegmentId> route{to};
      for (SegmentId at = to; at != from;) {
        at = search.parent(at);
        route.push_back(at);
      }
      std::ranges::reverse(route);
      result.route = std::move(route);
      return result;
    }
    if (result.expansions >= plan_route_expansion_cap) return result;
    ++result.expansions;
    // What the estimates read lies all over memory: asked for together, it arrives together.
    for (const SegmentId next : walk.next(entry.segment)) walk.prefetch(next);
    for (const SegmentId next : walk.next(entry.segment)) {
      if (!allow_restricted && walk.restricted(next)) continue;
      const double cost = entry.cost + (next == to ? 0.0 : walk.length(next));
      if (search.known(next) && !(search.cost(next) > cost)) continue;
      const double estimate = walk.estimate(next);
      if constexpr (Walk::prunes)
        if (!(estimate < std::numeric_limits<double>::infinity())) continue;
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

  const std::size_t n = graph.segments.size();
  const double start_cost = static_cast<double>(start.length) - s;
  if (!tables) return search_route(SegmentWalk{graph, goal.points.front()}, n, from, start_cost, to, allow_restricted);
  const RouteParts& parts = allow_restricted ? tables->every : tables->open;
  const double margin = rounding_margin(*tables, start_cost);
  const TableWalk walk{*tables, to, parts.of_segment[to], parts.of_segment, static_cast<double>(goal.length) + margin};
  return search_route(walk, n, from, start_cost, to, allow_restricted);
}

std::optional<std::vector<SegmentId>> plan_route(const RoadGraph& graph, SegmentId from, float s, SegmentId to,
                                                 bool allow_restricted) {
  return plan_route_search(graph, from, s, to, allow_restricted).route;
}

}  // namespace brenvik::game::traffic
