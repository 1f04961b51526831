/*
 * Builds a ten-bit mask for a graph node where at least three arms meet, describing which of them
 * agree with a given route. The low five bits stand for arms with lanes running into the node, and
 * the next five for arms that traffic leaves by. The arrival half starts closed and is opened by
 * lanes aligned with the route, while the exit half starts open and loses arms whose lanes the
 * route opposes. When neither step applies, there is no mask.
 */
#include "brenvik/game/traffic/brenviks/junction_mask.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "brenvik/game/traffic/brenvik/route_geometry.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"

namespace brenvik::game::traffic {
namespace {

const RoadSegment& segment(const RoadGraph& graph, SegmentId id) {
  if (id >= graph.segments.size()) index_out_of_bounds("road segment", id, graph.segments.size());
  return graph.segments[id];
}

std::optional<NearestPiece> nearest_of(const RouteContext& route, Vec3 point, std::uint64_t last) {
  const RouteQuery query{route.points, route.points.size(), {}, point, 0, 0};
  return route_nearest_piece(query, route.piece, last);
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> junction_mask(const RoadGraph& graph, const RouteContext& route,
                                                                     std::uint32_t node) {
  const auto into = graph.lanes_into_node.find(node);
  if (into == graph.lanes_into_node.end()) return std::nullopt;
  const std::vector<SegmentId>& incoming = into->second;
  std::vector<SegmentId> exits;
  for (const SegmentId lane : incoming)
    for (const SegmentId next : segment(graph, lane).next) {
      // A connector is replaced by the lane it leads to, so exits holds lanes beyond the junction.
      // Several lanes may share one exit, hence the sort and unique below.
      const auto ends = connector_ends_of(segment(graph, next).kind);
      exits.push_back(ends ? ends->to : next);
    }
  std::sort(exits.begin(), exits.end());
  exits.erase(std::unique(exits.begin(), exits.end()), exits.end());

  // Counts distinct arms rather than lanes: arrivals on arms 0 and 1 with exits on 1 and 2 set
  // three bits, which is just enough.
  std::uint32_t arms = 0;
  for (const SegmentId lane : incoming) arms |= 1u << (segment(graph, lane).arms >> 4);
  for (const SegmentId lane : exits) arms |= 1u << (segment(graph, lane).arms & 0x0F);
  if (std::popcount(arms) < 3 || node >= graph.node_points.size()) return std::nullopt;

  const Vec3 p = graph.node_points[node];
  const float d = std::hypot(p.x - route.x, p.z - route.z);
  std::uint32_t mask = 1023;
  bool made = false;
  if (d <= route.arrival_reach + 12) {
    const auto near = nearest_of(route, p, route.arrival_last);
    if (near && near->distance < 12) {
      mask = 0x3E0;
      for (const SegmentId lane : incoming) {
        const RoadSegment& s = segment(graph, lane);
        // The last two points give the lane's heading as it reaches the node, so a lane needs at
        // least two points.
        const Vec3 a = s.points[s.points.size() - 2], b = s.points.back();
        const float dx = b.x - a.x, dz = b.z - a.z, l = std::hypot(dx, dz);
        if (l > 0 && (dx * near->direction_x + dz * near->direction_z) / l > 0.7f) mask |= 1u << (s.arms >> 4);
      }
      made = true;
    }
  }
  if (d <= route.departure_reach + 12) {
    const auto near = nearest_of(route, p, route.departure_last);
    if (near && near->distance < 12) {
      for (const SegmentId lane : exits) {
        const RoadSegment& s = segment(graph, lane);
        const SegmentPlace at = segment_point_at(s, std::min(20.0f, s.length));
        const RouteQuery query{route.points, route.points.size(), {}, at.point, at.direction.x, at.direction.z};
        for (std::uint64_t j = route.piece; j + 1 < route.points.size(); ++j)
          if (route_piece_opposes(query, j)) {
            // Exit arm 2 clears bit 7, turning a full 1023 into 895.
            mask &= ~(1u << ((s.arms & 0x0F) + 5));
            made = true;
            break;
          }
      }
    }
  }
  if (!made) return std::nullopt;
  return std::pair{node, mask};
}

}  // namespace brenvik::game::traffic
