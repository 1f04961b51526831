#pragma once
// Small traffic networks for the footway graph: a builder of nodes and links given in metres
// (each node's slots in link order), the synthetic footway cases, and the street-grid options of
// the sample city and of the generated 40 x 40 city with footways.

#include <cstdint>
#include <vector>

#include "brenvik/testkit/world/traffic.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::testkit::world {

struct PathPoint {
  double x = 0, y = 0, z = 0;      // metres
  double hx = 0, hy = 0, hz = 0;   // handle, metres
};

// Links get their slots at each end node in link order (a loop takes two), packed into arms of
// seven leaving slots (at most five arms), or, past 35 ends, of seven leaving and seven other
// slots (at most 70 ends), so every network it makes passes validation.
class NetBuilder {
 public:
  std::uint32_t node(double x_m, double z_m);
  // A link through the points; `straight` gives a two-point link whose handles make an evenly
  // sampled straight curve.
  std::uint32_t link(std::uint32_t from, std::uint32_t to, std::vector<PathPoint> points, std::uint8_t flags = 0,
                     std::uint8_t lights = 0, std::uint8_t path_byte = 0);
  std::uint32_t straight(std::uint32_t from, std::uint32_t to, double x0, double z0, double x1, double z1,
                         std::uint8_t flags = 0, std::uint8_t lights = 0, std::uint8_t path_byte = 0);
  std::uint32_t footway(std::uint32_t from, std::uint32_t to, double x0, double z0, double x1, double z1) {
    return straight(from, to, x0, z0, x1, z1, 0x02);
  }
  NetSpec spec() const;

 private:
  struct Link {
    std::uint32_t from, to;
    std::vector<PathPoint> points;
    std::uint8_t flags, lights, path_byte;
  };
  std::vector<std::pair<double, double>> nodes_;
  std::vector<Link> links_;
};

// The footway cases, each in its own corner of the map. Lane A (link 0) ends at node 1 beside
// lane B starting 3.9 m on, lane C starting 4.0 m to the side and lane D starting 32.1 m away.
// Lane E (link 4) ends where a crossing of 10 m leads to lane F; roads cut that line with
// lights 1, 0x81, 1 again, 0 and 255, a cycle path with lights 4 and a footway. Lane G ends
// beside a loop footway on node 12. Lane P is a footway whose curve collapses to a point. Lanes
// Q and R meet at node 30 by a crossing cut by five roads of distinct lights 1 to 5, one road
// touching the line at an end point and one running along it. Lanes H, J and K meet at node 20
// in that order (H and J end there, K starts there).
struct FootwayCases {
  NetSpec spec;
  std::uint32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, loop = 0, p = 0, q = 0, r = 0, h = 0, j = 0, k = 0;
};
FootwayCases footway_cases();

// Footways that share their end nodes: `hubs` nodes 10 m apart along x, each neighbouring pair
// joined by `per_pair` parallel footways 0.2 m apart, so an inner hub holds 2 x per_pair lane
// ends, every one within turning reach of all the others (35 a pair gives 70 a node).
NetSpec shared_node_footways(std::uint32_t hubs = 40, std::uint32_t per_pair = 35);

// A network of two roads and no footway.
NetSpec network_without_footways();

// The generated city of the traffic benchmarks (road_networks.hpp) with its footways on; the
// sample city's streets are sample_city_streets() there.
StreetGridOptions generated_city_with_footways();

}  // namespace brenvik::testkit::world
