// A* route search over the segments' `next` links, with per-thread scratch that a generation
// number clears: costs and parents of an earlier search are stale once the generation moves on.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "brenvik/game/traffic/graph/queries.hpp"
#include "scratch.hpp"
#include "vec_ops.hpp"

namespace brenvik::game::traffic {
namespace {

struct OpenEntry {
  float priority = 0;  // cost + estimate
  float cost = 0;
  SegmentId segment = 0;
};
// std::push_heap keeps the largest first: order so that the cheapest comes out.
bool later(const OpenEntry& a, const OpenEntry& b) { return a.priority > b.priority; }

struct RouteScratch {
  std::vector<float> cost;
  std::vector<SegmentId> parent;
  std::vector<std::uint32_t> stamp;  // the generation that wrote cost and parent
  std::uint32_t generation = 0;
  std::vector<OpenEntry> heap;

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
  void set(SegmentId id, float c, SegmentId from) {
    cost[id] = c;
    parent[id] = from;
    stamp[id] = generation;
  }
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

RouteSearch plan_route_search(const RoadGraph& graph, SegmentId from, float s, SegmentId to, bool allow_restricted) {
  const RoadSegment& start = segment_at(graph, from);
  const RoadSegment& goal = segment_at(graph, to);
  if (from == to) return {std::vector<SegmentId>{from}, 0};

  ScratchLease<RouteScratch> lease(route_scratch());
  RouteScratch& search = lease.get();
  search.begin(graph.segments.size());
  const Vec3 target = goal.points.front();
  const auto estimate = [&](const RoadSegment& segment) { return distance(segment.points.back(), target); };
  const auto push = [&](SegmentId id, float cost) {
    search.heap.push_back({cost + estimate(segment_at(graph, id)), cost, id});
    std::ranges::push_heap(search.heap, later);
  };

  search.set(from, start.length - s, from);
  push(from, start.length - s);
  RouteSearch result;
  while (!search.heap.empty()) {
    std::ranges::pop_heap(search.heap, later);
    const OpenEntry entry = search.heap.back();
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
    for (const SegmentId next : segment_at(graph, entry.segment).next) {
      const RoadSegment& successor = segment_at(graph, next);
      if (successor.restricted && !allow_restricted) continue;
      const float cost = entry.cost + (next == to ? 0.0f : successor.length);
      if (search.known(next) && !(search.cost[next] > cost)) continue;
      search.set(next, cost, entry.segment);
      push(next, cost);
    }
  }
  return result;
}

std::optional<std::vector<SegmentId>> plan_route(const RoadGraph& graph, SegmentId from, float s, SegmentId to,
                                                 bool allow_restricted) {
  return plan_route_search(graph, from, s, to, allow_restricted).route;
}

}  // namespace brenvik::game::traffic
