#pragma once
// Writer of "traffic/trafficnetwork.dat" in the plain form and the TRN2 form (versions 1 and 2),
// and a generator of street grids: junctions with arms and slots, Bézier links in both
// directions, footways, signal slots, cycle paths and one-way streets.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "brenvik/testkit/bytes.hpp"
#include "brenvik/testkit/world/zstd.hpp"

namespace brenvik::testkit::world {

// Records as the TRN2 form stores them; the plain writer rounds positions to 20 cm units and
// narrows indices to 16 bits.
struct NetNode {
  double x = 0, z = 0;  // cm
  std::uint32_t first_slot = 0;
  std::uint32_t arm_counts = 0;
  std::uint16_t id = 0;
  std::uint16_t arm_bits = 0;
  std::uint8_t aux0 = 0, aux1 = 0;
};

struct NetLink {
  std::uint32_t from = 0, to = 0, first_tile = 0, first_point = 0;
  std::uint8_t from_slot = 0, to_slot = 0, lights = 0, end_arms = 0, point_count = 2, flags = 0, exit_mask = 0xFF;
  std::uint8_t speed_code = 0;  // TRN2 byte 23: bits 0..4 speed / 5, bits 5..7 class
  std::uint8_t path_byte = 0;   // TRN2 version 2
};

struct NetPoint {
  double x = 0, y = 0, z = 0;  // cm
  float tx = 0, ty = 0, tz = 0;
};

struct NetSpec {
  std::vector<NetNode> nodes;
  std::vector<NetLink> links;
  std::vector<std::uint32_t> adjacency;
  std::vector<NetPoint> points;
  std::vector<std::uint32_t> tiles;
  std::uint32_t header_value = 0;
};

Bytes network_plain(const NetSpec& spec);
Bytes network_trn2_body(const NetSpec& spec, std::uint32_t version);
Bytes network_trn2(const NetSpec& spec, std::uint32_t version, Payload payload);

// Packs per-arm (A, B) slot counts the way readers unpack them: six bits an arm.
std::uint32_t pack_arm_counts(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& counts);

struct StreetGridOptions {
  std::uint32_t columns = 3;
  std::uint32_t rows = 3;
  double spacing_cm = 10000;  // 100 m blocks
  double origin_x_cm = 0, origin_z_cm = 0;
  double height_cm = 0;
  std::uint32_t curve_points = 2;  // points per road link, 2 or more
  bool footways = false;           // one footway beside every street
  bool signals = false;            // signal slots on links into junctions of three or more arms
  bool cycle_paths = false;        // a cycle path beside every street of row 0 (TRN2 version 2)
  std::optional<std::uint32_t> one_way_row;  // the streets of this row run eastward only
  std::uint8_t speed_kmh = 50;
  // A second lane each way, double_lane_gap_cm further out, on the streets of every n-th row and
  // column (rows and columns 0, n, 2n, ...); 0: none.
  std::uint32_t double_lane_every = 0;
  double double_lane_gap_cm = 350;
  // Street lanes open to police spawning (link flag 0x08), as a disc's city streets are.
  bool police_lanes = false;
  std::function<std::uint32_t(double x_cm, double z_cm)> tile_of;  // tile of a piece's midpoint
};

// Node i sits at column i % columns, row i / columns. Arms are numbered in the order east (+x),
// north (+z), west, south over the directions that have a neighbour.
NetSpec street_grid(const StreetGridOptions& options);

}  // namespace brenvik::testkit::world
