#pragma once
// Small traffic networks for the road graph tests, built from nodes and links with their slots
// and arms filled in, and the street-grid options of the sample city and of the generated city
// that the traffic benchmarks use.

#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/testkit/bytes.hpp"
#include "brenvik/testkit/world/traffic.hpp"

namespace brenvik::testkit::world {

struct RoadLinkSpec {
  std::uint32_t from = 0, to = 0;
  // The arm of `from` the link leaves through and of `to` it arrives through; by default the
  // arm that faces the other node (arms are numbered per node in order of first use).
  std::optional<std::uint32_t> leave_arm, arrive_arm;
  std::vector<NetPoint> points;  // empty: a straight line between the nodes
  double offset_cm = 0;          // the straight line shifted to the plus side (dz, -dx)
  std::uint8_t lights = 0, flags = 0, exit_mask = 0xFF, speed_kmh = 50, density = 0, path_byte = 0;
  std::optional<std::uint8_t> arm_byte;  // replaces the arm byte the arms make

  RoadLinkSpec& with_arms(std::uint32_t leave, std::uint32_t arrive) { leave_arm = leave; arrive_arm = arrive; return *this; }
  RoadLinkSpec& with_points(std::vector<NetPoint> p) { points = std::move(p); return *this; }
  RoadLinkSpec& with_offset(double cm) { offset_cm = cm; return *this; }
  RoadLinkSpec& with_lights(std::uint8_t v) { lights = v; return *this; }
  RoadLinkSpec& with_flags(std::uint8_t v) { flags = v; return *this; }
  RoadLinkSpec& with_exit_mask(std::uint8_t v) { exit_mask = v; return *this; }
  RoadLinkSpec& with_speed(std::uint8_t kmh) { speed_kmh = kmh; return *this; }
  RoadLinkSpec& with_density(std::uint8_t v) { density = v; return *this; }
  RoadLinkSpec& with_path_byte(std::uint8_t v) { path_byte = v; return *this; }
  RoadLinkSpec& with_arm_byte(std::uint8_t v) { arm_byte = v; return *this; }
};
// A link from one node to another, to be refined with the with_ setters.
inline RoadLinkSpec between(std::uint32_t from, std::uint32_t to) {
  RoadLinkSpec spec;
  spec.from = from;
  spec.to = to;
  return spec;
}

class RoadNetworkBuilder {
 public:
  // Returns the node index; ids default to index + 1.
  std::uint32_t node(double x_cm, double z_cm, std::optional<std::uint16_t> id = std::nullopt);
  std::uint32_t link(RoadLinkSpec spec);
  // Both directions of a straight street, each shifted 150 cm to its plus side.
  void street(std::uint32_t a, std::uint32_t b, std::uint8_t speed_kmh = 50);
  NetSpec spec() const;

 private:
  struct Node {
    double x, z;
    std::uint16_t id;
    std::vector<std::uint32_t> arm_neighbours;  // the node each arm faces
  };
  std::uint32_t arm_towards(std::uint32_t node, std::uint32_t other);
  std::vector<Node> nodes_;
  std::vector<RoadLinkSpec> links_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> arms_;  // per link: leave arm, arrive arm
};

// The network of a NetSpec, read back through the TRN2 reader (positions in full precision).
assets::TrafficNetwork read_network(const NetSpec& spec);

// The sample city's streets: 3 x 3 junctions 100 m apart around the origin, a signalled
// four-way junction in the middle, footways, a cycle path along the southern street and a one-way
// northern street.
StreetGridOptions sample_city_streets();
// The generated city of the traffic benchmarks: 41 x 41 junctions (40 x 40 blocks of 100 m),
// signals, cycle paths, four curve points a link and two lanes each way, 3.5 m apart, on every
// fifth street.
StreetGridOptions generated_city_streets();

}  // namespace brenvik::testkit::world
