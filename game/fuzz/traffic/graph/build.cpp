// A traffic network can come from a mod: any bytes the reader accepts must build a road graph
// that keeps its invariants (no stop, no read out of bounds), and the graph's queries must stay
// inside it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/graph/segment.hpp"

namespace {

using namespace brenvik::game::traffic;

// Aborts instead of using assert, so a broken rule still stops the fuzzer in builds that define
// NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

void check_invariants(const RoadGraph& g) {
  const auto valid = [&](SegmentId id) { return id < g.segments.size(); };
  for (SegmentId id = 0; id < g.segments.size(); ++id) {
    const RoadSegment& s = g.segments[id];
    // The order matters: the size tests come first, so `lengths.back()` is reached only when there
    // are at least two entries.
    check(s.points.size() >= 2 && s.lengths.size() == s.points.size() && s.length == s.lengths.back());
    check(std::isfinite(s.length) && s.length >= 0);
    for (const auto* list : {&s.next, &s.conflicts, &s.cycle_exits})
      for (const SegmentId other : *list) check(valid(other));
    check(valid(s.road));
    // Neighbour links must be mutual: if segment 3 names 4 as its plus neighbour, 4 must name 3 as
    // its minus neighbour. `valid` runs first, so the index is in range.
    if (s.plus_neighbour) check(valid(*s.plus_neighbour) && g.segments[*s.plus_neighbour].minus_neighbour == id);
    if (s.minus_neighbour) check(valid(*s.minus_neighbour) && g.segments[*s.minus_neighbour].plus_neighbour == id);
    // A connector has exactly one way on, the `to` end held in its kind.
    if (const auto ends = connector_ends_of(s.kind)) check(s.next.size() == 1 && s.next[0] == ends->to);
  }
}

void query(const RoadGraph& g) {
  std::vector<SegmentId> lanes;
  for (const auto& [link, id] : g.lane_by_link) lanes.push_back(id);
  for (const SegmentId id : lanes) {
    const RoadSegment& s = g.segments[id];
    const SegmentPlace mid = segment_point_at(s, s.length / 2);
    (void)segment_frame_at(s, s.length / 3);
    // Finding nothing is accepted, and so is a segment other than `id`; only the range of the
    // result is tested.
    if (const auto found = nearest_segment(g, mid.point, 2)) check(found->id < g.segments.size());
    (void)road_direction_at(g, mid.point, mid.direction);
    check(lane_row(g, id).size() <= lane_row_limit);
    for (const SegmentId next : s.next) {
      (void)turn_signal(g, next);
      (void)lane_offset_at(g, next, 1);
    }
  }
  if (lanes.size() >= 2) {
    const auto route = plan_route(g, lanes.front(), 0, lanes.back(), true);
    // No route is a valid answer, but a route that is returned must include both end lanes.
    if (route) check(route->front() == lanes.front() && route->back() == lanes.back());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto network = brenvik::assets::parse_traffic_network(std::span(data, size));
  if (!network) return 0;
  const RoadGraph graph = build_road_graph(*network);
  // Runs before the queries so that a broken graph aborts here, at the rule it breaks, and not
  // somewhere inside a query.
  check_invariants(graph);
  query(graph);
  return 0;
}
