/*
 * Chooses which exit a car or rider takes from a lane, and chains such choices into a route over a
 * list of roads. The choices rest on two measures: the lane an exit leads to, found through
 * lane_reached, and how far the exit moves sideways, given by segment_shift. Callers pass in their
 * own check of whether an exit is open, and it is asked about the exit itself, not about the lane
 * behind it.
 */
#include "brenvik/game/traffic/lanes/exit_choice.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/game/traffic/graph/queries.hpp"

namespace brenvik::game::traffic {
namespace {

bool contains(std::span<const SegmentId> ids, SegmentId id) { return std::ranges::find(ids, id) != ids.end(); }

// The first exit of `lane` that `open` accepts and that reaches `road`, replaced by any later
// one that `better` prefers.
template <class Better>
std::optional<SegmentId> pick_exit(const RoadGraph& graph, SegmentId lane, SegmentId road, SegmentCheck open, Better better) {
  std::optional<SegmentId> held;
  for (const SegmentId exit : segment_at(graph, lane).next) {
    if (!open(exit) || segment_at(graph, lane_reached(graph, exit)).road != road) continue;
    // `better` has to be a strict comparison: on a tie it returns false and the earlier exit
    // stays.
    if (!held || better(exit, *held)) held = exit;
  }
  return held;
}

}  // namespace

float segment_shift(const RoadGraph& graph, SegmentId id) { return std::fabs(connector_ends(graph, id)); }

bool exit_allowed(const RoadGraph& graph, const ExitFilter& filter, SegmentCheck decision, SegmentId id) {
  if (filter.departure_mask) {
    // The arm number selects a bit from 5 upwards: arm 2 tests bit 7. Masking to four bits keeps
    // the shift at 20 or less.
    const std::uint32_t arm = segment_at(graph, lane_reached(graph, id)).arms & 0x0F;
    if (!(*filter.departure_mask & (1u << (arm + 5)))) return false;
  }
  // A shift of exactly 1 still passes. An empty sideways_exception differs from any id and so
  // exempts nothing.
  if (filter.no_sideways && filter.sideways_exception != id && segment_shift(graph, id) > 1.0f) return false;
  return decision(id);
}

bool exit_passes(const RoadGraph& graph, std::optional<SegmentId> candidate, std::span<const SegmentId> exits,
                 std::optional<SegmentId> excluded, std::span<const SegmentId> avoid, const ExitFilter& filter,
                 SegmentCheck decision) {
  // The candidate is tried first and is not held against `excluded` or `avoid`; those two apply to
  // the list alone. `excluded` names an exit, while `avoid` names the lanes that exits lead to.
  if (candidate && exit_allowed(graph, filter, decision, *candidate)) return true;
  for (const SegmentId id : exits) {
    if (id == excluded || contains(avoid, lane_reached(graph, id))) continue;
    if (exit_allowed(graph, filter, decision, id)) return true;
  }
  return false;
}

std::optional<ExitToRoad> exit_to_road(const RoadGraph& graph, SegmentId lane, SegmentId road, SegmentCheck open) {
  const auto exit = pick_exit(graph, lane, road, open, [&](SegmentId later, SegmentId held) {
    return segment_shift(graph, later) < segment_shift(graph, held);
  });
  if (!exit) return std::nullopt;
  return ExitToRoad{*exit, segment_shift(graph, *exit)};
}

// True when every exit of a lane moves sideways by more than 1 and there is a neighbour lane to
// change to. A lane without exits gives false.
bool lane_must_shift(const RoadGraph& graph, SegmentId lane) {
  const RoadSegment& segment = segment_at(graph, lane);
  if (!std::holds_alternative<Lane>(segment.kind) || segment.next.empty()) return false;
  for (const SegmentId exit : segment.next)
    if (segment_shift(graph, exit) <= 1.0f) return false;
  return segment.plus_neighbour.has_value() || segment.minus_neighbour.has_value();
}

ExitPreference exit_preference(std::optional<std::span<const std::vector<SegmentId>>> preferred, std::size_t index,
                               const RoadGraph& graph, SegmentId id) {
  // Without preferred lists `off` is false for all exits, so the shift alone decides.
  bool off = false;
  if (preferred) {
    if (index >= preferred->size()) index_out_of_bounds("preferred list", index, preferred->size());
    off = !contains((*preferred)[index], lane_reached(graph, id));
  }
  return {off, segment_shift(graph, id)};
}

std::optional<std::vector<SegmentId>> route_through_roads(const RoadGraph& graph, SegmentId start,
                                                          std::span<const SegmentId> roads,
                                                          std::optional<std::span<const std::vector<SegmentId>>> preferred,
                                                          SegmentCheck open, std::optional<SegmentId> final_road) {
  std::vector<SegmentId> route{start};
  SegmentId lane = start;
  // roads[0] stands for the road of `start` and is not read. Each further road adds an exit and
  // the lane it reaches, so three roads give five entries. The index also picks the preferred
  // list, so the lists must line up with the roads.
  for (std::size_t i = 1; i < roads.size(); ++i) {
    const auto exit = pick_exit(graph, lane, roads[i], open, [&](SegmentId later, SegmentId held) {
      const ExitPreference a = exit_preference(preferred, i, graph, later);
      const ExitPreference b = exit_preference(preferred, i, graph, held);
      // Being on the preferred list outweighs the shift: a listed exit with shift 0.9 beats an
      // unlisted one with 0.2.
      if (a.off_preferred == b.off_preferred) return a.shift < b.shift;
      return !a.off_preferred;
    });
    if (!exit) return std::nullopt;
    lane = lane_reached(graph, *exit);
    route.push_back(*exit);
    route.push_back(lane);
  }
  // Failing to reach final_road does not fail the route; it then ends on the last lane found.
  if (final_road) {
    if (const auto last = exit_to_road(graph, lane, *final_road, open)) {
      route.push_back(last->exit);
      route.push_back(lane_reached(graph, last->exit));
    }
  }
  return route;
}

// A connector is judged by the lane it leads to. The speed bound is about 50.4 km/h, so a 50 km/h
// lane passes despite rounding, while a 60 km/h lane needs a positive lateral offset.
bool rider_can_use(const RoadGraph& graph, SegmentId id) {
  const RoadSegment& segment = segment_at(graph, id);
  const auto ends = connector_ends_of(segment.kind);
  const RoadSegment& target = ends ? segment_at(graph, ends->to) : segment;
  if (std::holds_alternative<CyclePath>(target.kind)) return true;
  return std::holds_alternative<Lane>(target.kind) && !(target.flags & 0x02) &&
         (target.lateral_offset > 0 || target.speed_limit <= 13.98889f);
}

// Treats the two lists as one sequence: with two entries in first_, position 3 is second_[1]. at_
// moves on before the test, so the next call resumes behind the exit just returned.
std::optional<SegmentId> RiderExits::next() {
  while (at_ < first_.size() + second_.size()) {
    const SegmentId id = at_ < first_.size() ? first_[at_] : second_[at_ - first_.size()];
    ++at_;
    if (rider_can_use(*graph_, id)) return id;
  }
  return std::nullopt;
}

}  // namespace brenvik::game::traffic
