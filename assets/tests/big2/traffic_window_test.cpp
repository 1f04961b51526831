#include "brenvik/assets/big2/traffic_source.hpp"

#include <gtest/gtest.h>

#include "brenvik/assets/traffic/trn2.hpp"
#include "brenvik/testkit/world/traffic.hpp"

namespace brenvik::assets {
namespace {

using namespace testkit::world;

// A 4 x 1 street of nodes 100 m apart from x = 1000 m, at z = 500 m, with footways.
TrafficSource street_source() {
  StreetGridOptions o;
  o.columns = 4;
  o.rows = 1;
  o.spacing_cm = 10000;
  o.origin_x_cm = 100000;
  o.origin_z_cm = 50000;
  o.height_cm = 321.5;
  o.curve_points = 3;
  o.footways = true;
  o.tile_of = [](double x, double) { return static_cast<std::uint32_t>(x / 1000); };
  auto source = parse_trn2_traffic(network_trn2(street_grid(o), 2, Payload::plain));
  EXPECT_TRUE(source) << source.error().full();
  EXPECT_TRUE(validate_traffic_network(source->network));
  return std::move(*source);
}

TEST(TrafficWindow, KeepsLinksWithAnEndInsideAndTheNodesTheyTouch) {
  const TrafficSource source = street_source();
  // Origin (1100 m, 500 m), half-size 10 m: only node 1 is inside.
  const TrafficWindow w = traffic_source_window(source, 1100, 500, 10);
  EXPECT_EQ(w.node_origin, (std::vector<std::uint32_t>{0, 1, 2}));
  std::vector<std::uint32_t> expected_links;
  for (std::uint32_t l = 0; l < source.network.links.size(); ++l) {
    const auto& link = source.network.links[l];
    if (link.from == 1 || link.to == 1) expected_links.push_back(l);
  }
  EXPECT_EQ(w.link_origin, expected_links);
  ASSERT_TRUE(validate_traffic_network(w.network));
  EXPECT_TRUE(w.network.trn2_form);

  // Positions move into the origin's frame; heights stay.
  ASSERT_EQ(w.network.nodes.size(), 3u);
  EXPECT_EQ(w.network.nodes[0].x, -10000.0f);
  EXPECT_EQ(w.network.nodes[1].x, 0.0f);
  EXPECT_EQ(w.network.nodes[1].z, 0.0f);
  for (std::uint32_t i = 0; i < w.link_origin.size(); ++i) {
    const auto src_points = link_points(source.network, w.link_origin[i]);
    const auto win_points = link_points(w.network, i);
    ASSERT_EQ(src_points.size(), win_points.size());
    for (std::size_t p = 0; p < src_points.size(); ++p) {
      const auto& exact = source.point_positions[source.network.links[w.link_origin[i]].first_point + p];
      EXPECT_EQ(win_points[p].x, static_cast<float>(exact.x - 110000));
      EXPECT_EQ(win_points[p].z, static_cast<float>(exact.z - 50000));
      EXPECT_EQ(win_points[p].y, 321.5f);
      EXPECT_EQ(win_points[p].tx, src_points[p].tx);
    }
    const auto src_tiles = link_tiles(source.network, w.link_origin[i]);
    const auto win_tiles = link_tiles(w.network, i);
    EXPECT_TRUE(std::ranges::equal(src_tiles, win_tiles));
  }

  // The inside node keeps every link in source order, so its exits are the source's.
  EXPECT_EQ(w.network.nodes[1].arm_counts, source.network.nodes[1].arm_counts);
  for (std::uint32_t i = 0; i < w.link_origin.size(); ++i) {
    const auto& link = w.network.links[i];
    if (link.to != 1) continue;
    std::vector<std::uint32_t> mapped;
    for (auto e : link_exits(w.network, i)) mapped.push_back(w.link_origin[e]);
    EXPECT_EQ(mapped, link_exits(source.network, w.link_origin[i]));
    EXPECT_EQ(link.exit_mask, source.network.links[w.link_origin[i]].exit_mask);
  }
}

TEST(TrafficWindow, AnOutsideEndKeepsOnlyTheSlotsOfKeptLinks) {
  const TrafficSource source = street_source();
  const TrafficWindow w = traffic_source_window(source, 1100, 500, 10);
  // Node 2 (window node 2) is outside: of its two arms only the west arm keeps links.
  const auto& far = w.network.nodes[2];
  const auto& src_far = source.network.nodes[2];
  EXPECT_EQ(far.arm_bits, src_far.arm_bits);
  EXPECT_EQ(arm_slots(far.arm_counts, 0).leaving + arm_slots(far.arm_counts, 0).other, 0u);  // east arm: nothing
  EXPECT_EQ(arm_slots(far.arm_counts, 1).leaving, 1u);  // west arm: the road toward node 1
  EXPECT_EQ(arm_slots(far.arm_counts, 1).other, 2u);    // the road and footway from node 1
  EXPECT_EQ(node_links(w.network, 2).size(), 3u);
  for (std::uint32_t i = 0; i < w.link_origin.size(); ++i) {
    const auto& link = w.network.links[i];
    const auto& src = source.network.links[w.link_origin[i]];
    EXPECT_EQ(link.exit_mask, link.to == 1 ? src.exit_mask : 0) << i;  // exits out of the square are dropped
    EXPECT_EQ(link.flags, src.flags);
    EXPECT_EQ(link.end_arms, src.end_arms);
    EXPECT_EQ(link.point_count, src.point_count);
  }
}

TEST(TrafficWindow, TheSquareIsInclusiveAndCurvesThroughItDoNotCount) {
  const TrafficSource source = street_source();
  // Exactly 100 m from node 1 along x reaches nodes 0 and 2; z in range.
  const TrafficWindow edge = traffic_source_window(source, 1100, 500, 100);
  EXPECT_EQ(edge.node_origin, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  const TrafficWindow short_of = traffic_source_window(source, 1100, 500, 99.999);
  EXPECT_EQ(short_of.node_origin, (std::vector<std::uint32_t>{0, 1, 2}));
  // Between nodes 1 and 2 but reaching neither: the street passes through, nothing is kept.
  const TrafficWindow between = traffic_source_window(source, 1150, 500, 10);
  EXPECT_TRUE(between.network.nodes.empty());
  EXPECT_TRUE(between.network.links.empty());
  EXPECT_TRUE(between.network.points.empty());
  EXPECT_TRUE(between.network.tiles.empty());
  EXPECT_TRUE(between.node_origin.empty() && between.link_origin.empty());
  // Off to the side along z.
  EXPECT_TRUE(traffic_source_window(source, 1100, 620, 100).link_origin.empty());
  EXPECT_EQ(traffic_source_window(source, 1100, 600, 100).node_origin.size(), 4u);
}

}  // namespace
}  // namespace brenvik::assets
