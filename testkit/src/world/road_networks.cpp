/*
 * Collects nodes and directed links, then turns them into a NetSpec with adjacency slots, arm
 * counts, curve points and tiles. Nodes come first, since links refer to them by index; link
 * settles the arms at both ends at once, and spec computes the rest without changing the builder.
 * links_ and arms_ run in parallel, one entry each per link. read_network passes a spec through
 * the writer and the parser, and the last functions give preset street grid options.
 */
#include "brenvik/testkit/world/road_networks.hpp"

#include <cmath>
#include <cstdlib>
#include <map>

namespace brenvik::testkit::world {

// Returns the index that links use. The id is separate and defaults to index + 1, so the first
// node gets id 1.
std::uint32_t RoadNetworkBuilder::node(double x_cm, double z_cm, std::optional<std::uint16_t> id) {
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back({x_cm, z_cm, id.value_or(static_cast<std::uint16_t>(index + 1)), {}});
  return index;
}

// Links to the same neighbour share one arm; a new neighbour gets the next number. Arms are
// therefore numbered in the order links are added.
std::uint32_t RoadNetworkBuilder::arm_towards(std::uint32_t node, std::uint32_t other) {
  auto& arms = nodes_.at(node).arm_neighbours;
  for (std::uint32_t a = 0; a < arms.size(); ++a)
    if (arms[a] == other) return a;
  arms.push_back(other);
  return static_cast<std::uint32_t>(arms.size() - 1);
}

std::uint32_t RoadNetworkBuilder::link(RoadLinkSpec spec) {
  const std::uint32_t leave = spec.leave_arm ? *spec.leave_arm : arm_towards(spec.from, spec.to);
  const std::uint32_t arrive = spec.arrive_arm ? *spec.arrive_arm : arm_towards(spec.to, spec.from);
  // Explicit arms still count towards the node's arm total.
  for (auto [node, arm] : {std::pair{spec.from, leave}, std::pair{spec.to, arrive}}) {
    // UINT32_MAX marks an arm without a known neighbour, so arm_towards will not match it to a
    // real node. An explicit arm 2 on a node without arms leaves it with three.
    auto& arms = nodes_.at(node).arm_neighbours;
    while (arms.size() <= arm) arms.push_back(UINT32_MAX);
  }
  links_.push_back(std::move(spec));
  arms_.push_back({leave, arrive});
  return static_cast<std::uint32_t>(links_.size() - 1);
}

// Two opposite one-way links. The offset is taken relative to each link's own direction, so they
// end up on opposite sides of the centre line, 300 cm apart.
void RoadNetworkBuilder::street(std::uint32_t a, std::uint32_t b, std::uint8_t speed_kmh) {
  link(between(a, b).with_offset(150).with_speed(speed_kmh));
  link(between(b, a).with_offset(150).with_speed(speed_kmh));
}

NetSpec RoadNetworkBuilder::spec() const {
  NetSpec spec;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint8_t> slot_of;  // (node, link) -> slot
  for (std::uint32_t n = 0; n < nodes_.size(); ++n) {
    const Node& node = nodes_[n];
    NetNode out;
    out.x = node.x;
    out.z = node.z;
    out.id = node.id;
    const auto arms = static_cast<std::uint32_t>(node.arm_neighbours.size());
    out.arm_bits = static_cast<std::uint16_t>(arms << 10);
    out.first_slot = static_cast<std::uint32_t>(spec.adjacency.size());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> counts(arms);
    for (std::uint32_t arm = 0; arm < arms; ++arm) {
      // Slots are grouped by arm, and within an arm the leaving links precede the arriving ones,
      // each in link order. The counts written for the arm describe exactly this grouping, so the
      // order must not change.
      for (int pass = 0; pass < 2; ++pass)
        for (std::uint32_t l = 0; l < links_.size(); ++l) {
          const bool here = pass == 0 ? (links_[l].from == n && arms_[l].first == arm)
                                      : (links_[l].to == n && arms_[l].second == arm);
          if (!here) continue;
          // The slot is relative to the node's first slot, not to the whole adjacency list.
          slot_of[{n, l}] = static_cast<std::uint8_t>(spec.adjacency.size() - out.first_slot);
          spec.adjacency.push_back(l);
          ++(pass == 0 ? counts[arm].first : counts[arm].second);
        }
      if (counts[arm].first > 7 || counts[arm].second > 7) std::abort();  // three bits a count
    }
    out.arm_counts = pack_arm_counts(counts);
    spec.nodes.push_back(out);
  }
  for (std::uint32_t l = 0; l < links_.size(); ++l) {
    const RoadLinkSpec& s = links_[l];
    NetLink link;
    link.from = s.from;
    link.to = s.to;
    link.from_slot = slot_of.at({s.from, l});
    link.to_slot = slot_of.at({s.to, l});
    link.lights = s.lights;
    // The arrival arm takes the high four bits and the leaving arm the low four: leaving by 1 and
    // arriving by 2 gives 0x21.
    link.end_arms = s.arm_byte ? *s.arm_byte : static_cast<std::uint8_t>((arms_[l].second << 4) | arms_[l].first);
    link.flags = s.flags;
    link.exit_mask = s.exit_mask;
    // Speed is stored in steps of 5 km/h below the density: density 1 at 50 km/h gives 32 + 10 =
    // 42. Speeds must stay below 160, or they run into the density bits.
    link.speed_code = static_cast<std::uint8_t>((s.density << 5) | (s.speed_kmh / 5));
    link.path_byte = s.path_byte;
    link.first_point = static_cast<std::uint32_t>(spec.points.size());
    link.first_tile = static_cast<std::uint32_t>(spec.tiles.size());
    std::vector<NetPoint> points = s.points;
    if (points.empty()) {
      const auto& a = nodes_[s.from];
      const auto& b = nodes_[s.to];
      const double dx = b.x - a.x, dz = b.z - a.z;
      const double len = std::hypot(dx, dz);
      // Shifts the line sideways by offset_cm. From (0, 0) to (1000, 0) an offset of 150 moves it
      // to z = -150. Nodes at the same place have no direction, so they get no shift instead of a
      // division by zero.
      const double sx = len > 0 ? dz / len * s.offset_cm : 0, sz = len > 0 ? -dx / len * s.offset_cm : 0;
      const auto tx = static_cast<float>(dx / 3), tz = static_cast<float>(dz / 3);
      points = {{a.x + sx, 0, a.z + sz, tx, 0, tz}, {b.x + sx, 0, b.z + sz, tx, 0, tz}};
    }
    link.point_count = static_cast<std::uint8_t>(points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
      spec.points.push_back(points[k]);
      // There is one tile per piece between points, so one fewer than points. Link 2 with three
      // points gets tiles 200 and 201.
      if (k + 1 < points.size()) spec.tiles.push_back(static_cast<std::uint32_t>(100 * l + k));
    }
    spec.links.push_back(link);
  }
  return spec;
}

// Goes through the serialised bytes rather than filling a TrafficNetwork directly, so the result
// is what the parser makes of them. A spec it rejects ends the process.
assets::TrafficNetwork read_network(const NetSpec& spec) {
  auto network = assets::parse_traffic_network(network_trn2(spec, 2, Payload::plain));
  if (!network) std::abort();  // the builders only make valid networks
  return std::move(*network);
}

StreetGridOptions sample_city_streets() {
  StreetGridOptions o;
  o.columns = o.rows = 3;
  o.spacing_cm = 10000;
  // Starting at -10000 with a spacing of 10000 puts the middle of three rows and columns at 0.
  o.origin_x_cm = o.origin_z_cm = -10000;
  o.curve_points = 3;
  o.footways = true;
  o.signals = true;
  o.cycle_paths = true;
  o.one_way_row = 2;
  o.speed_kmh = 50;
  return o;
}

StreetGridOptions generated_city_streets() {
  StreetGridOptions o;
  // 41 lines make 40 gaps of 100 m, so the grid spans 4 km each way.
  o.columns = o.rows = 41;
  o.spacing_cm = 10000;
  o.curve_points = 4;
  o.signals = true;
  o.cycle_paths = true;
  o.double_lane_every = 5;
  o.double_lane_gap_cm = 350;
  return o;
}

}  // namespace brenvik::testkit::world
