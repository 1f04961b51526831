/*
 * Checks and walks the traffic network's flat lists, in which nodes own runs of adjacency slots
 * and links own runs of points and tiles. validate_traffic_network has to succeed before
 * node_links, link_points or link_tiles are used, since these slice the lists without checks.
 * link_exits and link_exits_open share one walk around the node where a link arrives.
 */
#include "brenvik/assets/traffic/network.hpp"

#include <cstdlib>

namespace brenvik::assets {

std::uint32_t slot_count(const TrafficNode& node) { return arm_first_slot(node, arm_count(node)); }

// Slots are packed arm by arm, so an arm starts after the sum of all earlier arms. With counts of
// 2 + 1 and 1 + 1, arm 1 starts at 3, and asking for arm 2 gives 5, the node's total, which is how
// slot_count uses it.
std::uint32_t arm_first_slot(const TrafficNode& node, std::uint32_t arm) {
  std::uint32_t slots = 0;
  for (std::uint32_t j = 0; j < arm; ++j) {
    const auto counts = arm_slots(node.arm_counts, j);
    slots += counts.leaving + counts.other;
  }
  return slots;
}

core::Result<void> validate_traffic_network(const TrafficNetwork& net) {
  for (std::size_t i = 0; i < net.nodes.size(); ++i) {
    const auto& node = net.nodes[i];
    if (std::uint64_t{node.first_slot} + slot_count(node) > net.adjacency.size())
      return core::fail("node {}: adjacency overruns", i);
  }
  // The slot test comes first because only slots below the count were proven in range by the loop
  // above. The caller must already have checked the node index.
  const auto claims_slot = [&](std::uint32_t node_index, std::uint8_t slot, std::size_t link) {
    const auto& node = net.nodes[node_index];
    return slot < slot_count(node) && net.adjacency[node.first_slot + slot] == link;
  };
  for (std::size_t i = 0; i < net.links.size(); ++i) {
    const auto& link = net.links[i];
    if (link.from >= net.nodes.size() || link.to >= net.nodes.size()) return core::fail("link {}: bad node", i);
    // At least two points are required because a link has point_count - 1 tiles, a number that
    // must not drop below one.
    if (link.point_count < 2 || std::uint64_t{link.first_point} + link.point_count > net.points.size())
      return core::fail("link {}: bad points", i);
    // A link with 5 points and first_tile 10 uses tiles 10 to 13.
    if (std::uint64_t{link.first_tile} + link.point_count - 1 > net.tiles.size())
      return core::fail("link {}: tile list overruns", i);
    // Each link must be named by its own slot at both ends, which ties the link list to the
    // adjacency list.
    if (!claims_slot(link.from, link.from_slot, i)) return core::fail("link {}: from slot", i);
    if (!claims_slot(link.to, link.to_slot, i)) return core::fail("link {}: to slot", i);
  }
  return {};
}

// This span and the two below are views into `net` and become invalid if its lists are resized.
std::span<const std::uint32_t> node_links(const TrafficNetwork& net, std::uint32_t node) {
  const auto& n = net.nodes[node];
  return std::span(net.adjacency).subspan(n.first_slot, slot_count(n));
}

std::span<const TrafficPoint> link_points(const TrafficNetwork& net, std::uint32_t link) {
  const auto& l = net.links[link];
  return std::span(net.points).subspan(l.first_point, l.point_count);
}

std::span<const std::uint32_t> link_tiles(const TrafficNetwork& net, std::uint32_t link) {
  const auto& l = net.links[link];
  return std::span(net.tiles).subspan(l.first_tile, l.point_count - 1u);
}

namespace {

std::vector<std::uint32_t> exits(const TrafficNetwork& net, std::uint32_t link, bool skip_cycle_paths) {
  // An index outside the network is the caller's fault; stop rather than read past the list.
  if (link >= net.links.size() || net.links[link].to >= net.nodes.size()) std::abort();
  std::vector<std::uint32_t> out;
  const auto& arriving = net.links[link];
  const auto& node = net.nodes[arriving.to];
  const std::uint32_t arms = arm_count(node);
  // The high four bits give the arm at the `to` node.
  const std::uint32_t arrival_arm = arriving.end_arms >> 4;
  // Starting at 1 leaves out the arrival arm, so no exit leads back through it. With 4 arms and
  // arrival on arm 2 the order is 3, 0, 1. With no arms the loop never runs, so the modulo never
  // sees zero.
  for (std::uint32_t k = 1; k < arms; ++k) {
    const std::uint32_t arm = (arrival_arm + k) % arms;
    const std::uint64_t first = std::uint64_t{node.first_slot} + arm_first_slot(node, arm);
    // An arm's leaving slots come before its others, so only the first `leaving` are candidates.
    const std::uint32_t leaving = arm_slots(node.arm_counts, arm).leaving;
    for (std::uint64_t slot = first; slot < first + leaving; ++slot) {
      // Slots that no link claims are not validated: skip any that name no link.
      if (slot >= net.adjacency.size()) break;
      const std::uint32_t candidate = net.adjacency[slot];
      if (candidate >= net.links.size()) continue;
      const auto& exit = net.links[candidate];
      if (exit.flags & link_flag_footway) continue;
      // This filter is the sole difference between link_exits_open and link_exits.
      if (skip_cycle_paths && (exit.path_byte & path_byte_cycle)) continue;
      out.push_back(candidate);
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint32_t> link_exits(const TrafficNetwork& net, std::uint32_t link) { return exits(net, link, false); }
std::vector<std::uint32_t> link_exits_open(const TrafficNetwork& net, std::uint32_t link) {
  return exits(net, link, true);
}

}  // namespace brenvik::assets
