#pragma once
// The road network "traffic/trafficnetwork.dat": nodes with slots grouped by arm, links with
// Bézier curve points, signal slots, exits and the world tiles their pieces cross.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

struct AssetFs;

struct TrafficNode {
  float x = 0;  // cm
  float z = 0;  // cm (nodes have no height)
  std::uint32_t first_slot = 0;
  std::uint32_t arm_counts = 0;  // per-arm slot counts, six bits an arm (see arm_slots)
  std::uint16_t id = 0;
  std::uint16_t arm_bits = 0;  // bits 10..12: the number of arms
  std::uint8_t aux0 = 0;
  std::uint8_t aux1 = 0;
};

struct TrafficLink {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::uint32_t first_tile = 0;
  std::uint32_t first_point = 0;
  std::uint8_t from_slot = 0;
  std::uint8_t to_slot = 0;
  std::uint8_t lights = 0;       // bit k: the signal uses slot k of the cycle
  std::uint8_t end_arms = 0;     // high nibble: the arm of `to` the link arrives through
  std::uint8_t point_count = 0;  // at least 2
  std::uint8_t flags = 0;        // bit 1: footway; bits 2 and 3: lane kind
  std::uint8_t exit_mask = 0;    // bit k: entry k of link_exits_open may be taken
  std::uint8_t speed_kmh = 0;
  std::uint8_t class3 = 0;
  std::uint8_t path_byte = 0;    // bit 7: cycle path; bits 0..6: tenths
};

inline constexpr std::uint8_t link_flag_footway = 0x02;
inline constexpr std::uint8_t link_flag_police_spawn = 0x08;  // police cars may be placed on the lane
inline constexpr std::uint8_t path_byte_cycle = 0x80;

struct TrafficPoint {
  float x = 0, y = 0, z = 0;     // position, cm
  float tx = 0, ty = 0, tz = 0;  // tangent, cm
};

struct TrafficNetwork {
  std::vector<TrafficNode> nodes;
  std::vector<TrafficLink> links;
  std::vector<std::uint32_t> adjacency;
  std::vector<TrafficPoint> points;
  std::vector<std::uint32_t> tiles;
  std::uint32_t header_value = 0;
  bool trn2_form = false;
};

// The two slot counts of one arm: A (links that leave through it) first, then B.
struct ArmSlots {
  std::uint32_t leaving = 0;  // count A
  std::uint32_t other = 0;    // count B
};

inline ArmSlots arm_slots(std::uint32_t arm_counts, std::uint32_t arm) {
  const std::uint32_t g = arm_counts >> ((6 * arm) % 32);
  return {g & 7, (g >> 3) & 7};
}
inline std::uint32_t arm_count(const TrafficNode& node) { return (node.arm_bits >> 10) & 7; }
std::uint32_t slot_count(const TrafficNode& node);
// Index in the node's own slots of arm `arm`'s first slot.
std::uint32_t arm_first_slot(const TrafficNode& node, std::uint32_t arm);

// Reads either form (TRN2 when the data starts "TRN2") and validates; the TRN2 form's
// full-precision positions are dropped.
core::Result<TrafficNetwork> parse_traffic_network(std::span<const std::uint8_t> bytes);
core::Result<void> validate_traffic_network(const TrafficNetwork& network);

// The runs of a node and a link; the index must be valid.
std::span<const std::uint32_t> node_links(const TrafficNetwork& network, std::uint32_t node);
std::span<const TrafficPoint> link_points(const TrafficNetwork& network, std::uint32_t link);
std::span<const std::uint32_t> link_tiles(const TrafficNetwork& network, std::uint32_t link);

// The links by which traffic arriving on `link` can leave its `to` node, arm by arm from the arm
// after the arrival arm; footways are left out, and by link_exits_open cycle paths too.
std::vector<std::uint32_t> link_exits(const TrafficNetwork& network, std::uint32_t link);
std::vector<std::uint32_t> link_exits_open(const TrafficNetwork& network, std::uint32_t link);

// The whole network of "traffic/trafficnetwork.dat", parsed once per process and shared.
core::Result<std::shared_ptr<const TrafficNetwork>> memo_traffic_network(const AssetFs& fs);

}  // namespace brenvik::assets
