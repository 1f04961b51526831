/*
 * Decodes trafficnetwork.dat from either of two binary forms into the same TrafficNetwork.
 * parse_traffic_network picks the form by its magic and validates the result; parse_trn2_traffic
 * can also be called directly for the double positions, but leaves validation to its caller. Both
 * parsers require the sections to add up to the exact size, then move one cursor through nodes,
 * links, adjacency, points and tiles, so each stride must match its term in the size sum.
 */
#include <cstring>

#include "brenvik/assets/big2/versioned.hpp"
#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/assets/traffic/trn2.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {
namespace {

using core::load_le;

constexpr std::size_t plain_header = 24;

// Little-endian u32 words into a list already sized for them (an empty list has no buffer to
// copy into, so it is left alone).
void copy_words(const std::uint8_t* at, std::vector<std::uint32_t>& out) {
  if (!out.empty()) std::memcpy(out.data(), at, 4 * out.size());
}

// The plain form: a 24-byte header and five sections back to back, positions in 20 cm units.
core::Result<TrafficNetwork> parse_plain(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  // The caller must have checked for 24 bytes. The word at 16 is not a count and is stored
  // separately below. The counts are widened to 64 bits so the sum cannot wrap.
  const std::uint64_t n = load_le<std::uint32_t>(p), l = load_le<std::uint32_t>(p + 4),
                      a = load_le<std::uint32_t>(p + 8), pc = load_le<std::uint32_t>(p + 12),
                      t = load_le<std::uint32_t>(p + 20);
  const std::uint64_t end = plain_header + 20 * n + 20 * l + 2 * a + 12 * pc + 2 * t;
  // Demanding equality keeps every read below inside the data and bounds the allocations by the
  // file size. For 2 nodes, 1 link, 2 slots, 2 points and 1 tile the end is 24 + 40 + 20 + 4 + 24
  // + 2 = 114.
  if (end != bytes.size()) return core::fail("trafficnetwork.dat: sections end at {}, file is {}", end, bytes.size());

  TrafficNetwork net;
  net.header_value = load_le<std::uint32_t>(p + 16);
  net.trn2_form = false;
  const std::uint8_t* at = p + plain_header;
  net.nodes.resize(n);
  for (auto& node : net.nodes) {
    // The stored values are signed: -3 becomes -60.
    node.x = static_cast<float>(load_le<std::int16_t>(at)) * 20.0f;
    node.z = static_cast<float>(load_le<std::int16_t>(at + 2)) * 20.0f;
    node.first_slot = load_le<std::uint16_t>(at + 4);
    node.aux0 = at[6];
    node.aux1 = at[7];
    // Bytes 12 to 15 of the record are not read, so the next field is at 16.
    node.arm_counts = load_le<std::uint32_t>(at + 8);
    node.id = load_le<std::uint16_t>(at + 16);
    node.arm_bits = load_le<std::uint16_t>(at + 18);
    at += 20;
  }
  net.links.resize(l);
  for (auto& link : net.links) {
    link.from = load_le<std::uint16_t>(at);
    link.to = load_le<std::uint16_t>(at + 2);
    link.from_slot = at[4];
    link.to_slot = at[5];
    link.lights = at[6];
    link.end_arms = at[7];
    link.first_tile = load_le<std::uint16_t>(at + 8);
    link.first_point = load_le<std::uint16_t>(at + 10);
    // One byte limits a link to 255 points.
    link.point_count = at[12];
    link.flags = at[13];
    link.exit_mask = at[15];
    at += 20;
  }
  net.adjacency.resize(a);
  for (auto& slot : net.adjacency) {
    slot = load_le<std::uint16_t>(at);
    at += 2;
  }
  net.points.resize(pc);
  for (auto& point : net.points) {
    // Only the first and third values are scaled by 20; the second and the last three are taken as
    // stored.
    const auto f = [&](int i) { return static_cast<float>(load_le<std::int16_t>(at + 2 * i)); };
    point = TrafficPoint{f(0) * 20.0f, f(1), f(2) * 20.0f, f(3), f(4), f(5)};
    at += 12;
  }
  net.tiles.resize(t);
  for (auto& tile : net.tiles) {
    tile = load_le<std::uint16_t>(at);
    at += 2;
  }
  return net;
}

}  // namespace

// The size checks apply to the body that read_versioned returns, not to the raw input. Indices
// inside the records are not checked here.
core::Result<TrafficSource> parse_trn2_traffic(std::span<const std::uint8_t> bytes) {
  const auto versioned = BRENVIK_TRY(read_versioned(bytes, traffic_form));
  const auto body = versioned.bytes.span();
  if (body.size() < 28)
    return core::fail("{}: records end at {}, body is {}", "trafficnetwork.dat header", 28, body.size());
  const std::uint8_t* p = body.data();
  const std::uint64_t n = load_le<std::uint32_t>(p + 4), l = load_le<std::uint32_t>(p + 8),
                      a = load_le<std::uint32_t>(p + 12), pc = load_le<std::uint32_t>(p + 16),
                      t = load_le<std::uint32_t>(p + 20);
  // From version 2 on, one extra byte per link follows the tiles.
  const bool has_path_bytes = versioned.version >= 2;
  const std::uint64_t end = 28 + 32 * n + 24 * l + 4 * a + 36 * pc + 4 * t + (has_path_bytes ? l : 0);
  if (end != body.size()) return core::fail("trafficnetwork.dat: sections end at {}, body is {}", end, body.size());

  TrafficSource source;
  TrafficNetwork& net = source.network;
  net.header_value = load_le<std::uint32_t>(p + 24);
  net.trn2_form = true;
  const std::uint8_t* at = p + 28;
  net.nodes.resize(n);
  source.node_positions.resize(n);
  for (std::uint64_t i = 0; i < n; ++i, at += 32) {
    auto& node = net.nodes[i];
    auto& exact = source.node_positions[i];
    // The doubles are kept in `source`, index for index with net.nodes, and the network gets float
    // copies.
    exact = {load_le<double>(at), load_le<double>(at + 8)};
    node.x = static_cast<float>(exact.x);
    node.z = static_cast<float>(exact.z);
    node.first_slot = load_le<std::uint32_t>(at + 16);
    node.arm_counts = load_le<std::uint32_t>(at + 20);
    node.id = load_le<std::uint16_t>(at + 24);
    node.arm_bits = load_le<std::uint16_t>(at + 26);
    node.aux0 = at[28];
    node.aux1 = at[29];
  }
  net.links.resize(l);
  // These bytes end the body, so they are located back from `end` and read beside the links while
  // `at` is still in the link section.
  const std::uint8_t* path_bytes = p + end - (has_path_bytes ? l : 0);
  for (std::uint64_t i = 0; i < l; ++i, at += 24) {
    auto& link = net.links[i];
    link.from = load_le<std::uint32_t>(at);
    link.to = load_le<std::uint32_t>(at + 4);
    link.first_tile = load_le<std::uint32_t>(at + 8);
    link.first_point = load_le<std::uint32_t>(at + 12);
    link.from_slot = at[16];
    link.to_slot = at[17];
    link.lights = at[18];
    link.end_arms = at[19];
    link.point_count = at[20];
    link.flags = at[21];
    link.exit_mask = at[22];
    // One byte packs two values: the low five bits count steps of 5, up to 155, and the top three
    // are the class. 0x4A gives 10 x 5 = 50 and class 2.
    link.speed_kmh = static_cast<std::uint8_t>((at[23] & 0x1F) * 5);
    link.class3 = static_cast<std::uint8_t>(at[23] >> 5);
    // Bodies before version 2 get 0, which leaves no bit for link_exits_open to filter on.
    link.path_byte = has_path_bytes ? path_bytes[i] : 0;
  }
  net.adjacency.resize(a);
  // Slots and tiles are 32-bit words in this form, so they are copied in bulk; the plain form
  // widens 16-bit ones one by one.
  copy_words(at, net.adjacency);
  at += 4 * a;
  net.points.resize(pc);
  source.point_positions.resize(pc);
  for (std::uint64_t i = 0; i < pc; ++i, at += 36) {
    auto& exact = source.point_positions[i];
    exact = {load_le<double>(at), load_le<double>(at + 8), load_le<double>(at + 16)};
    net.points[i] = TrafficPoint{static_cast<float>(exact.x),  static_cast<float>(exact.y),
                                 static_cast<float>(exact.z),  load_le<float>(at + 24),
                                 load_le<float>(at + 28),      load_le<float>(at + 32)};
  }
  net.tiles.resize(t);
  copy_words(at, net.tiles);
  return source;
}

core::Result<TrafficNetwork> parse_traffic_network(std::span<const std::uint8_t> bytes) {
  const bool trn2 = starts_with(bytes, trn2_magic);
  // parse_plain reads its header unchecked, so the 24 bytes are ensured here. The other form
  // checks its own header once the body has been obtained.
  if (bytes.size() < 4 || (!trn2 && bytes.size() < plain_header)) return core::fail("trafficnetwork.dat too short");
  TrafficNetwork net;
  if (trn2) {
    // The double positions are dropped here; a caller that needs them uses parse_trn2_traffic.
    net = std::move(BRENVIK_TRY(parse_trn2_traffic(bytes)).network);
  } else {
    net = BRENVIK_TRY(parse_plain(bytes));
  }
  // Both forms pass through this check, on which the unchecked span accessors depend.
  BRENVIK_CHECK(validate_traffic_network(net));
  return net;
}

}  // namespace brenvik::assets
