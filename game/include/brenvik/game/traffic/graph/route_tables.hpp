#pragma once
// What the route search reads besides a graph's segments, made once per graph by
// pack_polylines: the `next` links in one array, the few fields of a segment that a search
// reads, road distances to and from a few landmark segments (whose differences bound every
// remaining distance from below far more tightly than the straight line does), and the graph's
// strongly connected parts (which answer at once that a target cannot be reached).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::game::traffic {

inline constexpr std::uint32_t route_landmark_count = 16;

// The strongly connected parts of the segments under one rule of passage, numbered so that a
// part comes after every part it leads to: a part leads only to parts of lower numbers.
struct RouteParts {
  std::vector<std::uint32_t> of_segment;
  // The parts each part leads to directly, ascending: part p's are next[begin[p] .. begin[p+1]).
  std::vector<std::uint32_t> begin;
  std::vector<std::uint32_t> next;
  std::uint32_t count() const { return begin.empty() ? 0 : static_cast<std::uint32_t>(begin.size() - 1); }
};

struct RouteNode {
  Vec3 end;  // the segment's last point
  float length = 0;
  bool restricted = false;
};

struct RouteTables {
  std::size_t segment_count = 0;  // of the graph they were made for
  // Segment id's `next` is next[next_begin[id] .. next_begin[id + 1]).
  std::vector<std::uint32_t> next_begin;
  std::vector<SegmentId> next;
  std::vector<RouteNode> nodes;
  std::vector<SegmentId> landmarks;  // at most route_landmark_count
  // Per segment, 2 × route_landmark_count road distances (the lengths of the segments entered
  // after the first, up to and including the last): first from each landmark to the segment,
  // then from the segment to each landmark; infinity where there is no way, and for unused
  // landmark slots. Kept as summed, in double precision: rounded to floats they could bound a
  // remaining distance from above by a part of a millimetre, and a margin for that rounding
  // would let the search expand the many routes within a millimetre of the shortest.
  std::vector<double> landmark_distances;
  double length_sum = 0;  // of every segment: no sum of lengths along a route is larger
  // Every length is a whole multiple of 2^length_grain (INT_MAX when all are 0): sums of them
  // below 2^(53 + length_grain) are then exact in double precision.
  int length_grain = 0;
  RouteParts every;  // every segment may be entered
  RouteParts open;   // restricted segments are never entered
};

// Made from the segments' `next`, lengths, last points and restricted flags; none when a `next`
// id is out of range (the search then stops the process on it, as it does without tables).
std::shared_ptr<const RouteTables> make_route_tables(const RoadGraph& graph);

// The exponent of the lowest set bit of x, which is a whole multiple of 2 to that power; INT_MAX
// for 0 or a value that is not finite.
int lowest_bit_exponent(double x);

// Whether `to` may be reached from `from` along `next`, restricted segments entered only when
// allowed, decided from the parts alone.
bool route_reachable(const RouteTables& tables, SegmentId from, SegmentId to, bool allow_restricted);

}  // namespace brenvik::game::traffic
