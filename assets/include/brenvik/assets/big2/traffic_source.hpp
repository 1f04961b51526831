#pragma once
// The traffic network at full precision, and the windows cut from it around a region origin:
// self-contained networks in a local frame that keep the source index of each node and link.

#include <cstdint>
#include <memory>
#include <vector>

#include "brenvik/assets/traffic/network.hpp"

namespace brenvik::assets {

struct AssetFs;

struct NodePosition {
  double x = 0, z = 0;  // cm, as stored in the file
};
struct PointPosition {
  double x = 0, y = 0, z = 0;  // cm, as stored in the file
};

struct TrafficSource {
  TrafficNetwork network;                     // read from the TRN2 form, validated
  std::vector<NodePosition> node_positions;   // one per node
  std::vector<PointPosition> point_positions; // one per point
};

struct TrafficWindow {
  TrafficNetwork network;               // positions in cm relative to the origin
  std::vector<std::uint32_t> node_origin;  // source index of each window node, increasing
  std::vector<std::uint32_t> link_origin;  // source index of each window link, increasing
};

// The links with an end inside the square of half-size `half_size_m` around the origin (bounds
// inclusive), the nodes they touch, re-indexed and shifted into the origin's frame.
TrafficWindow traffic_source_window(const TrafficSource& source, std::int32_t origin_x_m, std::int32_t origin_z_m,
                                    double half_size_m);

// The traffic source of a TRN2 "traffic/trafficnetwork.dat", parsed once per process and shared;
// null when the file is in the plain form.
core::Result<std::shared_ptr<const TrafficSource>> memo_trn2_traffic_source(const AssetFs& fs);

}  // namespace brenvik::assets
