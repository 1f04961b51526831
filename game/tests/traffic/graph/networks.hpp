#pragma once
// Small road networks for the graph tests, and graphs built from them.

#include <cstdint>
#include <vector>

#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic::test {

using testkit::world::NetPoint;
using testkit::world::RoadLinkSpec;
using testkit::world::RoadNetworkBuilder;
using testkit::world::between;

inline RoadGraph build(const RoadNetworkBuilder& builder) {
  return build_road_graph(testkit::world::read_network(builder.spec()));
}

inline RoadGraph build(const testkit::world::StreetGridOptions& options) {
  return build_road_graph(testkit::world::read_network(testkit::world::street_grid(options)));
}

// The lane made from a link (the graph must have one).
inline SegmentId lane_of(const RoadGraph& graph, std::uint32_t link) { return graph.lane_by_link.at(link); }

// Two parallel lanes from (0, 0) to (100 m, 0), the second `gap_cm` to the first's plus side.
inline RoadNetworkBuilder two_lane_road(double gap_cm) {
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), c = b.node(10000, 0);
  b.link(between(a, c));
  b.link(between(a, c).with_offset(gap_cm));
  return b;
}

// A junction at the origin with arms towards the given (x, z) cm points, streets both ways;
// returns the builder with node 0 the junction and node k the end of arm k - 1.
inline RoadNetworkBuilder junction(const std::vector<std::pair<double, double>>& arms, std::uint8_t lights = 0) {
  RoadNetworkBuilder b;
  const auto centre = b.node(0, 0);
  for (const auto& [x, z] : arms) {
    const auto end = b.node(x, z);
    b.link(between(end, centre).with_offset(150).with_lights(lights));
    b.link(between(centre, end).with_offset(150));
  }
  return b;
}
inline RoadNetworkBuilder t_junction() { return junction({{10000, 0}, {-10000, 0}, {0, -10000}}); }
inline RoadNetworkBuilder four_way(std::uint8_t lights = 0) {
  return junction({{10000, 0}, {0, 10000}, {-10000, 0}, {0, -10000}}, lights);
}

}  // namespace brenvik::game::traffic::test
