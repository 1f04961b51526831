/*
 * Writes a traffic network in two binary layouts and generates one to write. street_grid plans its
 * links first, then gives each node its adjacency slots, and only then builds the final links,
 * which need those slots. A planned link keeps its index as the final link index, and the
 * adjacency list stores that index. network_plain rounds to 16-bit units, whereas
 * network_trn2_body keeps positions as doubles and indices in 32 bits.
 */
#include "brenvik/testkit/world/traffic.hpp"

#include <array>
#include <cmath>
#include <map>

#include "brenvik/assets/traffic/network.hpp"

namespace brenvik::testkit::world {
namespace {

// Rounds to the nearest unit, halves away from zero: 150 at unit 20 is 7.5 and becomes 8. Results
// must fit 16 bits, so unit 20 reaches about 655,340 either way.
std::int16_t units(double value, double unit) { return static_cast<std::int16_t>(std::lround(value / unit)); }

// The order matters: it is also the arm order at each node and the index into arm_of.
enum Direction : std::uint32_t { east, north, west, south };

struct PlannedLink {
  std::uint32_t from, to;
  Direction leaves;    // direction from `from` toward `to`
  Direction arrives;   // direction from `to` back toward `from`
  std::uint8_t flags = 0;
  std::uint8_t path_byte = 0;
  double offset_cm = 0;  // sideways shift of the curve
  bool road = false;     // a street lane (not a footway or cycle path)
};

}  // namespace

// Indices shrink to 16 bits here, so they must stay below 65,536. speed_code and path_byte have no
// place in this layout.
Bytes network_plain(const NetSpec& s) {
  ByteWriter w;
  w.u32(static_cast<std::uint32_t>(s.nodes.size())).u32(static_cast<std::uint32_t>(s.links.size()));
  w.u32(static_cast<std::uint32_t>(s.adjacency.size())).u32(static_cast<std::uint32_t>(s.points.size()));
  w.u32(s.header_value).u32(static_cast<std::uint32_t>(s.tiles.size()));
  for (const auto& n : s.nodes) {
    w.i16(units(n.x, 20)).i16(units(n.z, 20)).u16(static_cast<std::uint16_t>(n.first_slot)).u8(n.aux0).u8(n.aux1);
    w.u32(n.arm_counts).u32(0xDDDDDDDD).u16(n.id).u16(n.arm_bits);
  }
  for (const auto& l : s.links) {
    w.u16(static_cast<std::uint16_t>(l.from)).u16(static_cast<std::uint16_t>(l.to));
    w.u8(l.from_slot).u8(l.to_slot).u8(l.lights).u8(l.end_arms);
    w.u16(static_cast<std::uint16_t>(l.first_tile)).u16(static_cast<std::uint16_t>(l.first_point));
    w.u8(l.point_count).u8(l.flags).u8(0xDD).u8(l.exit_mask).u32(0xDDDDDDDD);
  }
  for (auto a : s.adjacency) w.u16(static_cast<std::uint16_t>(a));
  for (const auto& p : s.points) {
    w.i16(units(p.x, 20)).i16(units(p.y, 1)).i16(units(p.z, 20));
    w.i16(units(p.tx, 1)).i16(units(p.ty, 1)).i16(units(p.tz, 1));
  }
  for (auto t : s.tiles) w.u16(static_cast<std::uint16_t>(t));
  return w.take();
}

Bytes network_trn2_body(const NetSpec& s, std::uint32_t version) {
  ByteWriter w;
  w.u32(version).u32(static_cast<std::uint32_t>(s.nodes.size())).u32(static_cast<std::uint32_t>(s.links.size()));
  w.u32(static_cast<std::uint32_t>(s.adjacency.size())).u32(static_cast<std::uint32_t>(s.points.size()));
  w.u32(static_cast<std::uint32_t>(s.tiles.size())).u32(s.header_value);
  for (const auto& n : s.nodes) {
    w.f64(n.x).f64(n.z).u32(n.first_slot).u32(n.arm_counts).u16(n.id).u16(n.arm_bits).u8(n.aux0).u8(n.aux1).u16(0xDDDD);
  }
  for (const auto& l : s.links) {
    w.u32(l.from).u32(l.to).u32(l.first_tile).u32(l.first_point);
    w.u8(l.from_slot).u8(l.to_slot).u8(l.lights).u8(l.end_arms).u8(l.point_count).u8(l.flags).u8(l.exit_mask);
    w.u8(l.speed_code);
  }
  for (auto a : s.adjacency) w.u32(a);
  for (const auto& p : s.points) w.f64(p.x).f64(p.y).f64(p.z).f32(p.tx).f32(p.ty).f32(p.tz);
  for (auto t : s.tiles) w.u32(t);
  // Version 1 ends at the tiles; from version 2 one byte per link follows, in link order.
  if (version >= 2)
    for (const auto& l : s.links) w.u8(l.path_byte);
  return w.take();
}

Bytes network_trn2(const NetSpec& spec, std::uint32_t version, Payload payload) {
  return versioned_file(trn2_magic, network_trn2_body(spec, version), payload);
}

std::uint32_t pack_arm_counts(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& counts) {
  std::uint32_t packed = 0;
  // Each arm takes six bits, first in the low three and second above it, so neither may exceed 7.
  // {2, 1} and {1, 1} give 10 and 9 << 6, together 586. Five arms fit without overlap; street_grid
  // has at most four.
  for (std::uint32_t j = 0; j < counts.size(); ++j)
    packed |= ((counts[j].second << 3) | counts[j].first) << ((6 * j) % 32);
  return packed;
}

NetSpec street_grid(const StreetGridOptions& o) {
  const std::uint32_t node_count = o.columns * o.rows;
  const auto neighbour = [&](std::uint32_t node, Direction d) -> std::optional<std::uint32_t> {
    const std::uint32_t col = node % o.columns, row = node / o.columns;
    switch (d) {
      case east: if (col + 1 < o.columns) return node + 1; break;
      case north: if (row + 1 < o.rows) return node + o.columns; break;
      case west: if (col > 0) return node - 1; break;
      case south: if (row > 0) return node - o.columns; break;
    }
    return std::nullopt;
  };
  // The arm index of each direction at each node (directions without a neighbour have none).
  std::vector<std::array<int, 4>> arm_of(node_count);
  std::vector<std::uint32_t> arms(node_count);
  for (std::uint32_t n = 0; n < node_count; ++n) {
    // Arms are numbered without gaps. In a grid of at least 2 by 2, corner node 0 has east 0 and
    // north 1, with -1 for west and south.
    for (std::uint32_t d = 0; d < 4; ++d) arm_of[n][d] = neighbour(n, Direction(d)) ? static_cast<int>(arms[n]++) : -1;
  }

  std::vector<PlannedLink> planned;
  for (std::uint32_t a = 0; a < node_count; ++a) {
    // Looking only east and north visits each street once, from its west or south end. A 3 by 2
    // grid has 4 + 3 = 7 streets.
    for (Direction d : {east, north}) {
      const auto b = neighbour(a, d);
      if (!b) continue;
      const Direction back = d == east ? west : south;
      const bool one_way = d == east && o.one_way_row && a / o.columns == *o.one_way_row;
      const std::uint8_t lane_flags = o.police_lanes ? assets::link_flag_police_spawn : 0;
      planned.push_back({a, *b, d, back, lane_flags, 0, 0, true});
      if (!one_way) planned.push_back({*b, a, back, d, lane_flags, 0, 0, true});
      const std::uint32_t line = d == east ? a / o.columns : a % o.columns;
      if (o.double_lane_every > 0 && line % o.double_lane_every == 0) {
        planned.push_back({a, *b, d, back, lane_flags, 0, o.double_lane_gap_cm, true});
        if (!one_way) planned.push_back({*b, a, back, d, lane_flags, 0, o.double_lane_gap_cm, true});
      }
      // Footways run one way and leave road false, which later gives them two points and no
      // signals.
      if (o.footways) planned.push_back({a, *b, d, back, 0x02, 0, 600});
      if (o.cycle_paths && d == east && a / o.columns == 0) planned.push_back({a, *b, d, back, 0, 0x80, 300});
    }
  }

  NetSpec spec;
  spec.nodes.resize(node_count);
  // Slots: per node and arm, the links that leave through the arm (A), then those that arrive (B).
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint8_t> slot_of;
  for (std::uint32_t n = 0; n < node_count; ++n) {
    auto& node = spec.nodes[n];
    node.x = o.origin_x_cm + (n % o.columns) * o.spacing_cm;
    node.z = o.origin_z_cm + (n / o.columns) * o.spacing_cm;
    node.id = static_cast<std::uint16_t>(n + 1);
    node.arm_bits = static_cast<std::uint16_t>(arms[n] << 10);
    node.first_slot = static_cast<std::uint32_t>(spec.adjacency.size());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> counts(arms[n]);
    for (std::uint32_t d = 0; d < 4; ++d) {
      if (arm_of[n][d] < 0) continue;
      auto& count = counts[arm_of[n][d]];
      for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t l = 0; l < planned.size(); ++l) {
          const auto& p = planned[l];
          const bool here = pass == 0 ? (p.from == n && p.leaves == d) : (p.to == n && p.arrives == d);
          if (!here) continue;
          // Slots count from the node's first_slot. Each link gets one at both of its ends, so
          // adjacency holds twice as many entries as there are links.
          slot_of[{n, l}] = static_cast<std::uint8_t>(spec.adjacency.size() - node.first_slot);
          spec.adjacency.push_back(l);
          ++(pass == 0 ? count.first : count.second);
        }
      }
    }
    // Arms are laid out in arm order, which is the order of the directions that exist.
    node.arm_counts = pack_arm_counts(counts);
  }

  for (std::uint32_t l = 0; l < planned.size(); ++l) {
    const auto& p = planned[l];
    const auto& a = spec.nodes[p.from];
    const auto& b = spec.nodes[p.to];
    NetLink link;
    link.from = p.from;
    link.to = p.to;
    link.from_slot = slot_of.at({p.from, l});
    link.to_slot = slot_of.at({p.to, l});
    // The high four bits hold the arm at the far node, the low four the arm at the start. Leaving
    // by arm 0 and arriving on arm 2 gives 0x20.
    link.end_arms = static_cast<std::uint8_t>((arm_of[p.to][p.arrives] << 4) | arm_of[p.from][p.leaves]);
    link.flags = p.flags;
    link.path_byte = p.path_byte;
    const bool road = p.road;
    // Counts in steps of 5 km/h, so 50 gives 10. Street lanes can carry flags too, hence the extra
    // test for road; footways get 1.
    link.speed_code = static_cast<std::uint8_t>(p.flags == 0 || road ? o.speed_kmh / 5 : 1);
    // Signals need a node with at least three arms where the link arrives. The two axes take
    // different bits, which keeps crossing streets apart.
    if (o.signals && road && arms[p.to] >= 3) link.lights = (p.arrives == east || p.arrives == west) ? 0x01 : 0x02;
    // Two is the minimum because count - 1 divides below.
    const std::uint32_t count = road ? std::max<std::uint32_t>(2, o.curve_points) : 2;
    link.point_count = static_cast<std::uint8_t>(count);
    link.first_point = static_cast<std::uint32_t>(spec.points.size());
    link.first_tile = static_cast<std::uint32_t>(spec.tiles.size());
    const double dx = b.x - a.x, dz = b.z - a.z;
    const double length = std::hypot(dx, dz);
    // Keep to the right of the direction of travel; footways and cycle paths further out.
    const double side = 150 + p.offset_cm;
    // (dz, -dx) points right of travel: heading east, dz is 0 and the lane shifts towards -z.
    // Linked nodes must not coincide, as length divides here.
    const double sx = dz / length * side, sz = -dx / length * side;
    for (std::uint32_t i = 0; i < count; ++i) {
      const double t = static_cast<double>(i) / (count - 1);
      // The tangent is a third of the step between points: 9000 over 4 points has steps of 3000
      // and tangents of 1000.
      const float tx = static_cast<float>(dx / (3.0 * (count - 1))), tz = static_cast<float>(dz / (3.0 * (count - 1)));
      spec.points.push_back({a.x + dx * t + sx, o.height_cm, a.z + dz * t + sz, tx, 0.0f, tz});
      if (i + 1 < count) {
        const double mid = (t + 0.5 / (count - 1));
        // Each segment gets one tile, looked up at its midpoint on the centre line, without the
        // sideways shift.
        spec.tiles.push_back(o.tile_of ? o.tile_of(a.x + dx * mid, a.z + dz * mid) : 0);
      }
    }
    spec.links.push_back(link);
  }
  return spec;
}

}  // namespace brenvik::testkit::world
