/*
 * Cuts a square window out of a traffic network and moves its coordinates to the window's origin.
 * A link with at least one end inside is kept together with both its end nodes, and the kept items
 * are then renumbered: the origin lists map new indices to source ones, the hash maps go the other
 * way. Nodes must be rebuilt before links, because the node pass records in slot_of where a link
 * sits in its node's adjacency and the link pass looks that up.
 */
#include <cmath>
#include <unordered_map>

#include "brenvik/assets/big2/traffic_source.hpp"

namespace brenvik::assets {
namespace {

constexpr std::uint32_t unkept = 0xFFFFFFFF;

std::uint64_t slot_key(std::uint32_t node, std::uint32_t link) { return (std::uint64_t{node} << 32) | link; }

}  // namespace

TrafficWindow traffic_source_window(const TrafficSource& source, std::int32_t origin_x_m, std::int32_t origin_z_m,
                                    double half_size_m) {
  const TrafficNetwork& src = source.network;
  // Converts metres to centimetres in 64 bits, since 30,000,000 m becomes 3,000,000,000 cm, which
  // a signed 32-bit integer can't hold.
  const double ox = static_cast<double>(std::int64_t{origin_x_m} * 100);
  const double oz = static_cast<double>(std::int64_t{origin_z_m} * 100);
  const double reach = 100.0 * half_size_m;

  std::vector<bool> inside(src.nodes.size());
  for (std::size_t n = 0; n < src.nodes.size(); ++n) {
    const auto& p = source.node_positions[n];
    inside[n] = std::fabs(p.x - ox) <= reach && std::fabs(p.z - oz) <= reach;
  }

  TrafficWindow window;
  std::vector<bool> node_kept(src.nodes.size());
  for (std::uint32_t l = 0; l < src.links.size(); ++l) {
    const auto& link = src.links[l];
    if (!inside[link.from] && !inside[link.to]) continue;
    window.link_origin.push_back(l);
    node_kept[link.from] = node_kept[link.to] = true;
  }
  for (std::uint32_t n = 0; n < src.nodes.size(); ++n)
    if (node_kept[n]) window.node_origin.push_back(n);

  std::unordered_map<std::uint32_t, std::uint32_t> new_node, new_link;
  new_node.reserve(window.node_origin.size());
  new_link.reserve(window.link_origin.size());
  for (std::uint32_t i = 0; i < window.node_origin.size(); ++i) new_node.emplace(window.node_origin[i], i);
  for (std::uint32_t i = 0; i < window.link_origin.size(); ++i) new_link.emplace(window.link_origin[i], i);
  const auto kept_link = [&](std::uint32_t source_link) {
    auto it = new_link.find(source_link);
    return it == new_link.end() ? unkept : it->second;
  };

  TrafficNetwork& net = window.network;
  net.header_value = src.header_value;
  net.trn2_form = src.trn2_form;
  std::unordered_map<std::uint64_t, std::uint8_t> slot_of;

  net.nodes.reserve(window.node_origin.size());
  for (std::uint32_t i = 0; i < window.node_origin.size(); ++i) {
    const std::uint32_t s = window.node_origin[i];
    const TrafficNode& node = src.nodes[s];
    const auto first_slot = static_cast<std::uint32_t>(net.adjacency.size());
    std::uint32_t arm_counts = 0;
    std::uint32_t slot = node.first_slot;
    for (std::uint32_t arm = 0; arm < arm_count(node); ++arm) {
      const ArmSlots counts = arm_slots(node.arm_counts, arm);
      ArmSlots kept;
      // slot runs on through the source adjacency from one arm to the next, so it has to advance
      // for dropped links too; the loop header does this even after continue.
      for (std::uint32_t k = 0; k < counts.leaving + counts.other; ++k, ++slot) {
        const std::uint32_t link = kept_link(src.adjacency[slot]);
        if (link == unkept) continue;
        // The slot is relative to the node's first one and is taken before the push: with
        // first_slot 40 and 43 entries so far, the link gets slot 3.
        slot_of[slot_key(i, link)] = static_cast<std::uint8_t>(net.adjacency.size() - first_slot);
        net.adjacency.push_back(link);
        ++(k < counts.leaving ? kept.leaving : kept.other);
      }
      // An arm's counts take six bits, the leaving count in the low three: 2 leaving and 1 other
      // make (1 << 3) | 2 = 10, which arm 1 stores shifted left by 6.
      arm_counts |= ((kept.other << 3) | kept.leaving) << ((6 * arm) % 32);
    }
    // The origin is subtracted in double and only the smaller difference is narrowed, which keeps
    // detail that a float of the full coordinate could lose.
    net.nodes.push_back(TrafficNode{static_cast<float>(source.node_positions[s].x - ox),
                                    static_cast<float>(source.node_positions[s].z - oz), first_slot, arm_counts,
                                    node.id, node.arm_bits, node.aux0, node.aux1});
  }

  net.links.reserve(window.link_origin.size());
  for (std::uint32_t i = 0; i < window.link_origin.size(); ++i) {
    const std::uint32_t s = window.link_origin[i];
    TrafficLink link = src.links[s];
    link.from = new_node.at(src.links[s].from);
    link.to = new_node.at(src.links[s].to);
    link.first_point = static_cast<std::uint32_t>(net.points.size());
    for (std::uint32_t p = 0; p < link.point_count; ++p) {
      const auto& exact = source.point_positions[src.links[s].first_point + p];
      const auto& point = src.points[src.links[s].first_point + p];
      net.points.push_back(TrafficPoint{static_cast<float>(exact.x - ox), static_cast<float>(exact.y),
                                        static_cast<float>(exact.z - oz), point.tx, point.ty, point.tz});
    }
    link.first_tile = static_cast<std::uint32_t>(net.tiles.size());
    const auto tiles = link_tiles(src, s);
    net.tiles.insert(net.tiles.end(), tiles.begin(), tiles.end());
    // The adjacency of both end nodes must list this link, or at() throws.
    link.from_slot = slot_of.at(slot_key(link.from, i));
    link.to_slot = slot_of.at(slot_key(link.to, i));
    // The end node lies outside, so its other links may have been dropped; the link therefore
    // offers no exits.
    if (!inside[src.links[s].to]) link.exit_mask = 0;
    net.links.push_back(link);
  }
  return window;
}

}  // namespace brenvik::assets
