/*
 * Runs a generated street grid through the network writers and parse_traffic_network, and requires
 * the parsed fields to match the spec in the plain form and in the TRN2 form. Damaged copies of
 * the same grid must fail with one exact message that names the node, link or size at fault. The
 * exit queries are then tested on a small node built by hand, where single fields can be changed
 * between calls, and on a parsed grid of three by three nodes. The generators come from the
 * testkit, so a change of format has to be made in both writer and reader.
 */
#include "brenvik/assets/traffic/network.hpp"

#include <gtest/gtest.h>

#include "brenvik/assets/traffic/trn2.hpp"
#include "brenvik/testkit/world/traffic.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;
using namespace testkit::world;
using Chain = std::vector<std::string>;

// Three columns by two rows give nodes 0 to 5, and the validation messages below depend on that
// count: node 6 is the first bad one. The tile function yields 100 to 103; a position of (4000,
// 10000), for example, gives 100 + 1 + 2 = 103.
StreetGridOptions grid_options() {
  StreetGridOptions o;
  o.columns = 3;
  o.rows = 2;
  o.spacing_cm = 8000;
  o.origin_x_cm = -4000;
  o.origin_z_cm = 2000;
  o.curve_points = 3;
  o.footways = true;
  o.signals = true;
  o.cycle_paths = true;
  o.one_way_row = 1;
  o.tile_of = [](double x, double z) { return static_cast<std::uint32_t>(100 + (x > 0) + 2 * (z > 6000)); };
  return o;
}

// The chain must hold exactly this one message, so context wrapped around an error also fails the
// test. ASSERT_FALSE leaves just this helper: it keeps error() from being read on a success, while
// the calling test goes on.
void expect_error(const core::Result<TrafficNetwork>& result, const std::string& message) {
  ASSERT_FALSE(result) << message;
  EXPECT_EQ(result.error().chain(), Chain{message});
}

TEST(TrafficNetworkForms, BothFormsReadTheGeneratedGridFieldByField) {
  const NetSpec spec = street_grid(grid_options());
  ASSERT_FALSE(spec.links.empty());
  // Form 0 is the plain file, form 1 an uncompressed TRN2 file and form 2 the same with zstd. The
  // checks below therefore use a nonzero form to mean TRN2.
  for (int form = 0; form < 3; ++form) {
    const Bytes file = form == 0 ? network_plain(spec) : network_trn2(spec, 2, form == 1 ? Payload::plain : Payload::zstd);
    auto net = parse_traffic_network(file);
    ASSERT_TRUE(net) << net.error().full();
    EXPECT_EQ(net->trn2_form, form != 0);
    // The list sizes are asserted, not just expected, because the loops below index the parsed
    // lists by the spec's sizes.
    ASSERT_EQ(net->nodes.size(), spec.nodes.size());
    ASSERT_EQ(net->links.size(), spec.links.size());
    EXPECT_EQ(net->adjacency, spec.adjacency);
    EXPECT_EQ(net->tiles, spec.tiles);
    ASSERT_EQ(net->points.size(), spec.points.size());
    for (std::size_t i = 0; i < spec.nodes.size(); ++i) {
      const auto& got = net->nodes[i];
      const auto& want = spec.nodes[i];
      EXPECT_EQ(got.x, static_cast<float>(want.x));
      EXPECT_EQ(got.z, static_cast<float>(want.z));
      EXPECT_EQ(got.first_slot, want.first_slot);
      EXPECT_EQ(got.arm_counts, want.arm_counts);
      EXPECT_EQ(got.id, want.id);
      EXPECT_EQ(got.arm_bits, want.arm_bits);
    }
    for (std::size_t i = 0; i < spec.links.size(); ++i) {
      const auto& got = net->links[i];
      const auto& want = spec.links[i];
      EXPECT_EQ(got.from, want.from);
      EXPECT_EQ(got.to, want.to);
      EXPECT_EQ(got.first_tile, want.first_tile);
      EXPECT_EQ(got.first_point, want.first_point);
      EXPECT_EQ(got.from_slot, want.from_slot);
      EXPECT_EQ(got.to_slot, want.to_slot);
      EXPECT_EQ(got.lights, want.lights);
      EXPECT_EQ(got.end_arms, want.end_arms);
      EXPECT_EQ(got.point_count, want.point_count);
      EXPECT_EQ(got.flags, want.flags);
      EXPECT_EQ(got.exit_mask, want.exit_mask);
      // Speed, class and path byte exist only in the TRN2 form.
      EXPECT_EQ(got.speed_kmh, form ? (want.speed_code & 0x1F) * 5 : 0);
      // The top three bits of speed_code are the class and the low five the speed in steps of 5
      // km/h: 0x47 would read as class 2 and 35 km/h.
      EXPECT_EQ(got.class3, form ? want.speed_code >> 5 : 0);
      EXPECT_EQ(got.path_byte, form ? want.path_byte : 0);
    }
    for (std::size_t i = 0; i < spec.points.size(); ++i) {
      const auto& got = net->points[i];
      const auto& want = spec.points[i];
      const float unit = form ? 0.0f : 10.0f;  // the plain form stores x and z in 20 cm units
      // Rounding to the nearest 20 cm moves a value by at most 10 cm, hence the tolerance. For
      // TRN2 the tolerance is zero, which makes EXPECT_NEAR demand equality.
      EXPECT_NEAR(got.x, want.x, unit);
      EXPECT_NEAR(got.z, want.z, unit);
      EXPECT_NEAR(got.tx, want.tx, form ? 0.0f : 0.5f);
      EXPECT_EQ(got.y, static_cast<float>(want.y));
    }
  }
}

TEST(TrafficNetworkForms, TheTrn2ReaderKeepsFullPrecision) {
  NetSpec spec = street_grid(grid_options());
  // Floats of this size are 8 apart, so the network's copy becomes 123456792. Only the separate
  // double positions can show that the reader kept the stored value.
  spec.nodes[1].x = 123456789.123;
  spec.points[2].y = 0.1;
  auto source = parse_trn2_traffic(network_trn2(spec, 1, Payload::zstd));
  ASSERT_TRUE(source) << source.error().full();
  ASSERT_EQ(source->node_positions.size(), spec.nodes.size());
  ASSERT_EQ(source->point_positions.size(), spec.points.size());
  EXPECT_EQ(source->node_positions[1].x, 123456789.123);
  EXPECT_EQ(source->network.nodes[1].x, 123456789.123f);
  EXPECT_EQ(source->point_positions[2].y, 0.1);
  EXPECT_EQ(source->network.points[2].y, 0.1f);
  for (const auto& link : source->network.links) EXPECT_EQ(link.path_byte, 0);  // version 1 has none
}

TEST(TrafficNetworkForms, LengthsAndVersionsAreCheckedExactly) {
  expect_error(parse_traffic_network(Bytes(3, 0)), "trafficnetwork.dat too short");
  // One byte below the minimum: 24 zero bytes parse as an empty network further down.
  expect_error(parse_traffic_network(Bytes(23, 0)), "trafficnetwork.dat too short");
  Bytes trn2_short = {'T', 'R', 'N', '2', 1, 0, 0, 0};
  // The body is counted without the four magic bytes, so 20 bytes in the file give the 16 in the
  // message.
  trn2_short.resize(20);
  expect_error(parse_traffic_network(trn2_short), "trafficnetwork.dat header: records end at 28, body is 16");

  const NetSpec spec = street_grid(grid_options());
  Bytes plain = network_plain(spec);
  const std::size_t length = plain.size();
  // A single extra byte is refused, since the sections must end exactly where the file does.
  plain.push_back(0);
  expect_error(parse_traffic_network(plain),
               fmt::format("trafficnetwork.dat: sections end at {}, file is {}", length, length + 1));
  EXPECT_TRUE(parse_traffic_network(Bytes(24, 0)));  // an empty network

  // Version 1 has no per-link bytes, version 2 exactly one per link.
  const Bytes v1 = network_trn2_body(spec, 1), v2 = network_trn2_body(spec, 2);
  EXPECT_EQ(v2.size(), v1.size() + spec.links.size());
  Bytes v2_short = v1;
  // The version is the first field of the body. Relabelled as version 2, the body lacks one path
  // byte per link, so the expected end is the length of the real version 2 body.
  v2_short[0] = 2;
  expect_error(parse_traffic_network(versioned_file(trn2_magic, v2_short, Payload::plain)),
               fmt::format("trafficnetwork.dat: sections end at {}, body is {}", v2.size(), v1.size()));
  expect_error(parse_traffic_network(network_trn2(spec, 3, Payload::plain)),
               "trafficnetwork.dat: BIG2 version 3 (this build reads 1 to 2)");

  // Counts near 2^32 must not wrap the size sum.
  ByteWriter huge;
  // Five of the six header words are 2^32 - 1, and one entry of each list they count takes 56
  // bytes together. The sections would end at 240518168544, a number that 32-bit sums cannot hold.
  huge.u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0).u32(0xFFFFFFFF);
  expect_error(parse_traffic_network(huge.bytes()),
               fmt::format("trafficnetwork.dat: sections end at {}, file is 24", 24 + 56 * 0xFFFFFFFFull));
}

TEST(TrafficNetworkForms, RecordValuesAtTheirLimits) {
  NetSpec spec;
  // In 20 cm units these are -32768 and 32767, the two ends of a signed 16-bit value.
  spec.nodes = {{-655360, 655340}, {0, 0}};
  auto plain = parse_traffic_network(network_plain(spec));
  ASSERT_TRUE(plain) << plain.error().full();
  EXPECT_EQ(plain->nodes[0].x, -655360.0f);
  EXPECT_EQ(plain->nodes[0].z, 655340.0f);

  // One link between two single-arm nodes, its packed speed byte 0xFF.
  spec.nodes = {{0, 0, 0, pack_arm_counts({{1, 0}}), 1, 1 << 10}, {0, 0, 1, pack_arm_counts({{0, 1}}), 2, 1 << 10}};
  // Both slots name link 0: slot 0 belongs to node 0, which the link leaves, and slot 1 to node 1,
  // where it arrives. Two points make one stretch, so one tile is enough.
  spec.adjacency = {0, 0};
  spec.points = {{}, {}};
  spec.tiles = {9};
  NetLink link;
  link.to = 1;
  link.speed_code = 0xFF;
  spec.links = {link};
  auto trn2 = parse_traffic_network(network_trn2(spec, 2, Payload::plain));
  ASSERT_TRUE(trn2) << trn2.error().full();
  // The low five bits are 31, and 31 x 5 = 155; the remaining three bits give class 7.
  EXPECT_EQ(trn2->links[0].speed_kmh, 155);
  EXPECT_EQ(trn2->links[0].class3, 7);
}

// Each case damages one thing, and the message must name the lowest index affected. Swapping
// from_slot between links 2 and 3 spoils both, yet link 2 is reported. Dropping the last adjacency
// entry hits node 5, the last node. A first_point on the last entry leaves room for one point, and
// a link needs at least two.
TEST(TrafficNetworkValidation, ReportsTheFirstFault) {
  const NetSpec good = street_grid(grid_options());
  // The undamaged grid must parse first; otherwise the cases could fail for a reason of their own.
  ASSERT_TRUE(parse_traffic_network(network_trn2(good, 2, Payload::plain)));
  struct Case {
    std::function<void(NetSpec&)> damage;
    std::string message;
  };
  const Case cases[] = {
      {[](NetSpec& s) { s.nodes[2].first_slot = static_cast<std::uint32_t>(s.adjacency.size()); }, "node 2: adjacency overruns"},
      {[](NetSpec& s) { s.adjacency.pop_back(); }, "node 5: adjacency overruns"},
      {[](NetSpec& s) { s.links[3].to = 6; }, "link 3: bad node"},
      {[](NetSpec& s) { s.links[4].from = 0xFFFFFFFF; }, "link 4: bad node"},
      {[](NetSpec& s) { s.links[1].point_count = 1; }, "link 1: bad points"},  // inside the list, still refused
      {[](NetSpec& s) { s.links[0].first_point = static_cast<std::uint32_t>(s.points.size() - 1); }, "link 0: bad points"},
      {[](NetSpec& s) { s.links[2].first_tile = static_cast<std::uint32_t>(s.tiles.size()); }, "link 2: tile list overruns"},
      {[](NetSpec& s) { s.links[2].from_slot = 40; }, "link 2: from slot"},
      {[](NetSpec& s) { std::swap(s.links[2].from_slot, s.links[3].from_slot); }, "link 2: from slot"},
      {[](NetSpec& s) { s.links[5].to_slot = s.links[5].to_slot + 1; }, "link 5: to slot"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps earlier damage out of later ones.
    NetSpec bad = good;
    c.damage(bad);
    expect_error(parse_traffic_network(network_trn2(bad, 2, Payload::plain)), c.message);
  }
  // A link may end exactly at the end of the point and tile lists.
  NetSpec last = good;
  last.links.back().first_point = static_cast<std::uint32_t>(last.points.size() - last.links.back().point_count);
  // A link uses one tile per stretch between neighbouring points, so a link of four points takes
  // three tiles.
  last.links.back().first_tile = static_cast<std::uint32_t>(last.tiles.size() - (last.links.back().point_count - 1));
  EXPECT_TRUE(parse_traffic_network(network_trn2(last, 2, Payload::plain)));
}

// Node 0 with two arms: arm 0 holds links 0 and 1 leaving (A) and link 2 arriving (B); arm 1
// holds link 3 leaving and link 4 arriving. Link 4 arrives through arm 1.
TrafficNetwork two_arm_node() {
  TrafficNetwork net;
  net.nodes.resize(4);
  // The arm count sits from bit 10 upwards, here 2.
  net.nodes[0].arm_bits = 2 << 10;
  // Each count takes three bits, A before B, arm after arm.
  net.nodes[0].arm_counts = (1u << 0) | (0u << 3) | (2u << 6) | (1u << 9);  // arm 0: A 1, B 0; arm 1: A 2, B 1
  // Read with the counts above, slot 0 (link 3) is arm 0's A slot, slots 1 and 2 (links 0 and 1)
  // are arm 1's A slots, and slot 3 (link 4) is arm 1's B slot.
  net.adjacency = {3, 0, 1, 4};
  net.links.resize(5);
  for (auto& link : net.links) link.to = 1;
  net.links[4].to = 0;
  // The upper four bits name the arm through which the link arrives at its end node, here arm 1.
  net.links[4].end_arms = 0x10;
  return net;
}

TEST(TrafficExits, OfferTheLeavingSlotsOfEveryOtherArmInOrder) {
  TrafficNetwork net = two_arm_node();
  // Arm 0 takes 1 + 0 slots, so arm 1 starts at slot 1; the four counts add up to 4.
  EXPECT_EQ(arm_first_slot(net.nodes[0], 1), 1u);
  EXPECT_EQ(slot_count(net.nodes[0]), 4u);
  EXPECT_EQ(link_exits(net, 4), (std::vector<std::uint32_t>{3}));  // only arm 0's A slot
  net.links[4].end_arms = 0x0F;  // arriving through arm 0: arm 1's A slots
  EXPECT_EQ(link_exits(net, 4), (std::vector<std::uint32_t>{0, 1}));
  net.links[1].flags = link_flag_footway;
  net.links[0].path_byte = path_byte_cycle;
  EXPECT_EQ(link_exits(net, 4), (std::vector<std::uint32_t>{0}));
  // link_exits drops footways, which removes link 1. link_exits_open drops cycle paths as well,
  // which removes link 0 and leaves nothing.
  EXPECT_TRUE(link_exits_open(net, 4).empty());
  // A footway arriving still has exits: only the offered links are filtered.
  net.links[4].flags = link_flag_footway;
  EXPECT_EQ(link_exits(net, 4), (std::vector<std::uint32_t>{0}));
  // Slots that name no link are skipped rather than followed.
  net.adjacency[1] = 99;
  EXPECT_TRUE(link_exits(net, 4).empty());
  net.nodes[0].arm_bits = 1 << 10;  // one arm: nothing to offer
  EXPECT_TRUE(link_exits(net, 4).empty());
}

TEST(TrafficExits, AFourWayJunctionOffersTheOtherThreeArms) {
  StreetGridOptions o;
  o.columns = o.rows = 3;
  o.footways = true;
  auto net = parse_traffic_network(network_trn2(street_grid(o), 2, Payload::plain));
  ASSERT_TRUE(net) << net.error().full();
  // The centre node 4: find the road link arriving from the west (node 3).
  std::uint32_t from_west = 0;
  for (std::uint32_t l = 0; l < net->links.size(); ++l)
    if (net->links[l].from == 3 && net->links[l].to == 4 && !(net->links[l].flags & link_flag_footway)) from_west = l;
  // The order begins at the arm after the arriving one and wraps round: arm 3 (south, node 1), arm
  // 0 (east, node 5), arm 1 (north, node 7).
  const auto exits = link_exits(*net, from_west);
  std::vector<std::uint32_t> ends;
  for (auto l : exits) ends.push_back(net->links[l].to);
  // Arms at node 4: east (5), north (7), west (3), south (1); arriving through west (arm 2).
  EXPECT_EQ(ends, (std::vector<std::uint32_t>{1, 5, 7}));
  for (auto l : exits) EXPECT_EQ(net->links[l].from, 4u);
  EXPECT_EQ(link_exits_open(*net, from_west), exits);

  EXPECT_EQ(node_links(*net, 4).size(), 12u);  // four arms: road out, footway, road in per street
  const auto points = link_points(*net, from_west);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(link_tiles(*net, from_west).size(), 1u);
}

}  // namespace
}  // namespace brenvik::assets

namespace brenvik::assets {
namespace {

// A bad link number inside the adjacency list is skipped, but a bad index passed by the caller
// ends the process. Index 5 is the first one past the five links. EXPECT_DEATH runs the call in a
// child process, so the other tests still run.
TEST(TrafficExitsDeathTest, AnIndexOutsideTheNetworkStopsTheProcess) {
  const TrafficNetwork net = two_arm_node();
  EXPECT_DEATH(link_exits(net, 5), "");
  EXPECT_DEATH(link_exits_open(net, 0xFFFFFFFF), "");
}

}  // namespace
}  // namespace brenvik::assets
