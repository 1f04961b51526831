#pragma once
// The selectors and predicates a car combines when it picks an exit at the end of its lane,
// changes lane or is about to enter a junction. They only read the graph. The "lane reached" by
// a segment is the segment for a lane, else the first entry of its `next`; the "shift" of a
// segment is |connector_ends|.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/lanes/segment_check.hpp"

namespace brenvik::game::traffic {

// The sideways shift of a segment: 0 for lanes, turns and cycle connectors.
float segment_shift(const RoadGraph& graph, SegmentId id);

struct ExitFilter {
  std::optional<std::uint32_t> departure_mask;  // bit (departure arm + 5) must be set
  bool no_sideways = false;                     // refuse shifts over 1 m ...
  std::optional<SegmentId> sideways_exception;  // ... except this id
};

// The filter's mask and sideways rule, then the decision whether the car may enter id now.
bool exit_allowed(const RoadGraph& graph, const ExitFilter& filter, SegmentCheck decision, SegmentId id);

// The candidate first (when given), then the exits in order, skipping `excluded` and exits
// whose lane reached is in `avoid`: true at the first that exit_allowed accepts.
bool exit_passes(const RoadGraph& graph, std::optional<SegmentId> candidate, std::span<const SegmentId> exits,
                 std::optional<SegmentId> excluded, std::span<const SegmentId> avoid, const ExitFilter& filter,
                 SegmentCheck decision);

struct ExitToRoad {
  SegmentId exit = 0;
  float shift = 0;
  bool operator==(const ExitToRoad&) const = default;
};
// The exit of `lane` that `open` accepts and that reaches `road`, the least shifted (the first
// of equals).
std::optional<ExitToRoad> exit_to_road(const RoadGraph& graph, SegmentId lane, SegmentId road, SegmentCheck open);

// True when every exit of a lane shifts sideways by more than 1 m and the lane has a neighbour
// to change to.
bool lane_must_shift(const RoadGraph& graph, SegmentId lane);

// (flag, shift): the flag is set when the lane reached by id is not in the preferred list at
// `index`; without lists it is clear.
struct ExitPreference {
  bool off_preferred = false;
  float shift = 0;
  bool operator==(const ExitPreference&) const = default;
};
ExitPreference exit_preference(std::optional<std::span<const std::vector<SegmentId>>> preferred, std::size_t index,
                               const RoadGraph& graph, SegmentId id);

// [start, e1, l1, e2, l2, ...]: exits and lanes that follow the roads after the first of the
// sequence, then, with a final road, its exit from the last lane when there is one. Nothing when
// some road cannot be reached.
std::optional<std::vector<SegmentId>> route_through_roads(const RoadGraph& graph, SegmentId start,
                                                          std::span<const SegmentId> roads,
                                                          std::optional<std::span<const std::vector<SegmentId>>> preferred,
                                                          SegmentCheck open, std::optional<SegmentId> final_road);

// The exits a rider may take, from the first list and then the second (a lane's `next`, then
// its `cycle_exits`): the target (a connector's `to`, else the id) is a cycle path, or a lane
// that carries traffic with a lateral offset or a speed limit of at most 13.98889 m/s.
class RiderExits {
 public:
  RiderExits(const RoadGraph& graph, std::span<const SegmentId> first, std::span<const SegmentId> second)
      : graph_(&graph), first_(first), second_(second) {}
  std::optional<SegmentId> next();

 private:
  const RoadGraph* graph_;
  std::span<const SegmentId> first_, second_;
  std::size_t at_ = 0;
};
inline RiderExits rider_exits(const RoadGraph& graph, std::span<const SegmentId> first, std::span<const SegmentId> second) {
  return RiderExits(graph, first, second);
}
bool rider_can_use(const RoadGraph& graph, SegmentId id);

}  // namespace brenvik::game::traffic
