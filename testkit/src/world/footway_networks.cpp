#include "brenvik/testkit/world/footway_networks.hpp"

#include <stdexcept>

namespace brenvik::testkit::world {

std::uint32_t NetBuilder::node(double x_m, double z_m) {
  nodes_.push_back({x_m, z_m});
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

std::uint32_t NetBuilder::link(std::uint32_t from, std::uint32_t to, std::vector<PathPoint> points, std::uint8_t flags,
                               std::uint8_t lights, std::uint8_t path_byte) {
  links_.push_back({from, to, std::move(points), flags, lights, path_byte});
  return static_cast<std::uint32_t>(links_.size() - 1);
}

std::uint32_t NetBuilder::straight(std::uint32_t from, std::uint32_t to, double x0, double z0, double x1, double z1,
                                   std::uint8_t flags, std::uint8_t lights, std::uint8_t path_byte) {
  const double hx = (x1 - x0) / 3, hz = (z1 - z0) / 3;
  return link(from, to, {{x0, 0, z0, hx, 0, hz}, {x1, 0, z1, hx, 0, hz}}, flags, lights, path_byte);
}

NetSpec NetBuilder::spec() const {
  NetSpec spec;
  // Each node's slots: the ends of the links at it, in link order (a loop's from end first).
  std::vector<std::vector<std::uint32_t>> slots(nodes_.size());
  std::vector<std::pair<std::uint8_t, std::uint8_t>> link_slots(links_.size());
  for (std::uint32_t l = 0; l < links_.size(); ++l) {
    link_slots[l].first = static_cast<std::uint8_t>(slots.at(links_[l].from).size());
    slots[links_[l].from].push_back(l);
    link_slots[l].second = static_cast<std::uint8_t>(slots.at(links_[l].to).size());
    slots[links_[l].to].push_back(l);
  }
  for (std::uint32_t n = 0; n < nodes_.size(); ++n) {
    if (slots[n].size() > 70) throw std::invalid_argument("NetBuilder: more than 70 link ends at a node");
    NetNode node;
    node.x = nodes_[n].first * 100;
    node.z = nodes_[n].second * 100;
    node.id = static_cast<std::uint16_t>(n + 1);
    node.first_slot = static_cast<std::uint32_t>(spec.adjacency.size());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> arms;
    // Up to 35 ends: arms of seven leaving slots; beyond, arms of seven leaving and seven others.
    const std::size_t per_arm = slots[n].size() > 35 ? 14 : 7;
    for (std::size_t done = 0; done < slots[n].size(); done += per_arm) {
      const auto here = static_cast<std::uint32_t>(std::min(per_arm, slots[n].size() - done));
      arms.push_back({std::min<std::uint32_t>(here, 7), here > 7 ? here - 7 : 0});
    }
    node.arm_counts = pack_arm_counts(arms);
    node.arm_bits = static_cast<std::uint16_t>(arms.size() << 10);
    spec.adjacency.insert(spec.adjacency.end(), slots[n].begin(), slots[n].end());
    spec.nodes.push_back(node);
  }
  for (std::uint32_t l = 0; l < links_.size(); ++l) {
    const auto& in = links_[l];
    NetLink link;
    link.from = in.from;
    link.to = in.to;
    link.from_slot = link_slots[l].first;
    link.to_slot = link_slots[l].second;
    link.lights = in.lights;
    link.flags = in.flags;
    link.path_byte = in.path_byte;
    link.point_count = static_cast<std::uint8_t>(in.points.size());
    link.first_point = static_cast<std::uint32_t>(spec.points.size());
    link.first_tile = static_cast<std::uint32_t>(spec.tiles.size());
    for (const auto& p : in.points)
      spec.points.push_back({p.x * 100, p.y * 100, p.z * 100, static_cast<float>(p.hx * 100),
                             static_cast<float>(p.hy * 100), static_cast<float>(p.hz * 100)});
    spec.tiles.insert(spec.tiles.end(), in.points.size() - 1, 0);
    spec.links.push_back(link);
  }
  return spec;
}

FootwayCases footway_cases() {
  NetBuilder b;
  FootwayCases c;
  // Lane ends 3.9, 4.0 and 32.1 m from the end of lane A at node 1.
  const auto n0 = b.node(0, 0), n1 = b.node(20, 0), n2 = b.node(44, 0), n3 = b.node(20, 24), n4 = b.node(20, -52);
  c.a = b.footway(n0, n1, 0, 0, 20, 0);
  c.b = b.footway(n1, n2, 23.9, 0, 43.9, 0);
  c.c = b.footway(n1, n3, 20, 4, 20, 24);
  c.d = b.footway(n1, n4, 20, -32.1, 20, -52.1);

  // A 10 m crossing from (100, 0) to (100, 10) and the roads over it (their quarter samples miss
  // the line, so each crosses it inside a piece).
  const auto n5 = b.node(100, 0), n6 = b.node(80, 0), n7 = b.node(100, 30);
  c.e = b.footway(n6, n5, 80, 0, 100, 0);
  c.f = b.footway(n5, n7, 100, 10, 100, 30);
  const auto across = [&](double z, std::uint8_t flags, std::uint8_t lights, std::uint8_t path_byte) {
    b.straight(b.node(94, z), b.node(105, z), 94, z, 105, z, flags, lights, path_byte);
  };
  across(5, 0, 0x01, 0);
  across(6, 0, 0x81, 0);
  across(4, 0, 0x01, 0);
  across(3, 0, 0x00, 0);
  across(2, 0, 0xFF, 0);
  across(7, 0, 0x04, 0x80);  // a cycle path
  across(8, 0x02, 0x08, 0);  // a footway
  b.straight(b.node(100, 9), b.node(110, 9), 100, 9, 110, 9, 0, 0x10);      // touches the line at its end
  b.straight(b.node(100, 1), b.node(100, 9.5), 100, 1, 100, 9.5, 0, 0x20);  // runs along the line

  // A footway looping on node 12 beside the end of lane G.
  const auto n12 = b.node(200, 0), n13 = b.node(180, 0);
  c.g = b.footway(n13, n12, 180, 0, 198, 0);
  c.loop = b.link(n12, n12, {{200, 0, 0}, {205, 0, 5}, {200, 0, 3}}, 0x02);

  // A footway whose curve is a single point.
  c.p = b.link(b.node(300, 0), b.node(300, 0.5), {{300, 0, 0}, {300, 0, 0}}, 0x02);

  // A crossing cut by five roads of distinct lights.
  const auto n30 = b.node(400, 0);
  c.q = b.footway(b.node(380, 0), n30, 380, 0, 400, 0);
  c.r = b.footway(n30, b.node(400, 30), 400, 10, 400, 30);
  for (int i = 1; i <= 5; ++i)
    b.straight(b.node(394, i), b.node(405, i), 394, i, 405, i, 0, static_cast<std::uint8_t>(i));

  // Node 20's links in order: H and J end there, K starts there.
  const auto n20 = b.node(500, 0);
  c.h = b.footway(b.node(480, 0), n20, 480, 0, 498, 0);
  c.j = b.footway(b.node(500, -20), n20, 500, -20, 500, -2);
  c.k = b.footway(n20, b.node(520, 0), 502, 0, 520, 0);
  c.spec = b.spec();
  return c;
}

NetSpec shared_node_footways(std::uint32_t hubs, std::uint32_t per_pair) {
  NetBuilder b;
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t h = 0; h < hubs; ++h) nodes.push_back(b.node(10.0 * h, 0));
  for (std::uint32_t h = 0; h + 1 < hubs; ++h)
    for (std::uint32_t k = 0; k < per_pair; ++k)
      b.footway(nodes[h], nodes[h + 1], 10.0 * h, 0.2 * k, 10.0 * (h + 1), 0.2 * k);
  return b.spec();
}

NetSpec network_without_footways() {
  NetBuilder b;
  const auto n0 = b.node(0, 0), n1 = b.node(100, 0);
  b.straight(n0, n1, 0, -1.5, 100, -1.5, 0, 0x01);
  b.straight(n1, n0, 100, 1.5, 0, 1.5, 0, 0x01);
  return b.spec();
}

StreetGridOptions generated_city_with_footways() {
  StreetGridOptions o = generated_city_streets();
  o.footways = true;
  return o;
}

}  // namespace brenvik::testkit::world
