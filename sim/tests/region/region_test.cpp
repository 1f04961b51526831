/*
 * Cuts windows out of one generated street network and checks how indexes into one window are
 * carried over to another. Window indexes differ from region to region, so pieces are matched by
 * what they are in the network: road segments by lane key, nodes by node id, footway lanes by link
 * id. expect_remap_matches works out the expected tables by plain search, independently of the
 * regions' own indexes. Further tests hold the indexed, index-free and look-up forms of the remap
 * to the same answers, and the last one moves pedestrians with a table.
 */
#include "brenvik/sim/region/region.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/assets/traffic/trn2.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/testkit/world/traffic.hpp"

namespace brenvik::sim {
namespace {

using namespace testkit::world;

// A 6 x 3 street grid of 100 m blocks from the origin, with footways, signals and a cycle path.
assets::TrafficSource city() {
  // The network is written as TRN2 and parsed again, so the tests work on a source that came
  // through the reader.
  StreetGridOptions o;
  o.columns = 6;
  o.rows = 3;
  o.curve_points = 3;
  o.footways = true;
  o.signals = true;
  o.cycle_paths = true;
  auto source = assets::parse_trn2_traffic(network_trn2(street_grid(o), 2, Payload::plain));
  EXPECT_TRUE(source) << source.error().full();
  return std::move(*source);
}

// Maps each lane key to the highest segment index that has it. The loop runs upwards and
// overwrites, so the last of several equal keys wins; segments without a key are left out.
std::map<std::pair<std::uint8_t, std::pair<std::int32_t, std::int32_t>>, std::uint32_t> last_index_of_keys(
    const Region& r) {
  std::map<std::pair<std::uint8_t, std::pair<std::int32_t, std::int32_t>>, std::uint32_t> out;
  for (std::uint32_t i = 0; i < r.road_graph->segments.size(); ++i)
    if (const auto k = lane_key(r, i)) out[{k->kind, {k->first, k->second}}] = i;
  return out;
}

// Each table has one entry per piece of a, holding the index of the same piece in b, or nothing
// when b lacks it.
void expect_remap_matches(const Region& a, const Region& b) {
  const RegionRemap m = remap_region(a, b);
  ASSERT_EQ(m.segments.size(), a.road_graph->segments.size());
  ASSERT_EQ(m.nodes.size(), a.node_ids.size());
  ASSERT_EQ(m.footway_nodes.size(), a.footways->lanes.size());
  const auto new_keys = last_index_of_keys(b);
  for (std::uint32_t i = 0; i < m.segments.size(); ++i) {
    const auto k = lane_key(a, i);
    // A segment without a key can't be recognised in another window, so it must map to nothing
    // even if b holds a similar one.
    if (!k) {
      EXPECT_FALSE(m.segments[i]) << i;
      continue;
    }
    const auto it = new_keys.find({k->kind, {k->first, k->second}});
    if (it == new_keys.end()) {
      EXPECT_FALSE(m.segments[i]) << i;
    } else {
      ASSERT_TRUE(m.segments[i]) << i;
      EXPECT_EQ(*m.segments[i], it->second);
    }
  }
  for (std::uint32_t i = 0; i < m.nodes.size(); ++i) {
    const auto found = std::find(b.node_ids.begin(), b.node_ids.end(), a.node_ids[i]);
    if (found == b.node_ids.end()) EXPECT_FALSE(m.nodes[i]);
    else EXPECT_EQ(m.nodes[i], std::uint32_t(found - b.node_ids.begin()));
  }
  // A lane's link is an index into its own window, so link_ids turns it into the network's id
  // before comparing. Lanes of one link are not told apart: if lanes 4 and 5 of b lie on one link,
  // every lane of a on that link maps to 5.
  std::map<std::uint32_t, std::uint32_t> last_lane_of_link;
  for (std::uint32_t j = 0; j < b.footways->lanes.size(); ++j) last_lane_of_link[b.link_ids[b.footways->lanes[j].link]] = j;
  for (std::uint32_t i = 0; i < m.footway_nodes.size(); ++i) {
    const auto it = last_lane_of_link.find(a.link_ids[a.footways->lanes[i].link]);
    if (it == last_lane_of_link.end()) EXPECT_FALSE(m.footway_nodes[i]);
    else EXPECT_EQ(m.footway_nodes[i], it->second);
  }
}

TEST(Region, BuildsTheWindowGraphsAroundTheOrigin) {
  const auto source = city();
  const Region r = build_region(source, 100, 100, 150);
  EXPECT_EQ(r.origin_x, 100);
  EXPECT_EQ(r.origin_z, 100);
  EXPECT_EQ(r.radius, 150);
  ASSERT_FALSE(r.link_ids.empty());
  EXPECT_LT(r.link_ids.size(), source.network.links.size());
  EXPECT_TRUE(std::is_sorted(r.node_ids.begin(), r.node_ids.end()));
  ASSERT_FALSE(r.road_graph->segments.empty());
  ASSERT_FALSE(r.footways->lanes.empty());
  // The bound of 260 m is the 150 m radius plus a 100 m block, with 10 m to spare.
  for (const auto& lane : r.footways->lanes) {
    ASSERT_LT(lane.link, r.link_ids.size());
    // Lanes are in the frame of the origin: within the window plus one block.
    for (const auto& p : lane.points) EXPECT_LT(std::fabs(p.x), 260.0f);
  }
  // Keys: lanes and cycle paths by their link, connectors by both ends' links.
  std::set<std::uint8_t> kinds;
  for (std::uint32_t i = 0; i < r.road_graph->segments.size(); ++i) {
    const auto k = lane_key(r, i);
    ASSERT_TRUE(k) << i;
    kinds.insert(k->kind);
    // Kinds 0 and 1 are keyed by a single link, and -1 fills the unused second place.
    if (k->kind < 2) {
      EXPECT_EQ(k->second, -1);
    }
  }
  // All four kinds must occur, or the checks in the loop would have passed over some of them.
  EXPECT_EQ(kinds, (std::set<std::uint8_t>{0, 1, 2, 3}));
  // One past the last segment has no key, so a stale index gets an empty answer.
  EXPECT_FALSE(lane_key(r, static_cast<std::uint32_t>(r.road_graph->segments.size())));
}

TEST(Region, RemapsAMovingBubbleByNetworkIdentity) {
  const auto source = city();
  // Along x the windows reach from -50 to 250, from 50 to 350 and from 250 to 550 m. a and b share
  // a wide strip, b and c a narrower one, and a and c only meet at 250.
  const Region a = build_region(source, 100, 100, 150);
  const Region b = build_region(source, 200, 100, 150);
  const Region c = build_region(source, 400, 100, 150);
  expect_remap_matches(a, b);
  expect_remap_matches(b, c);
  expect_remap_matches(a, c);
  const RegionRemap ab = remap_region(a, b);
  // Some segments must survive the move and some must not; otherwise the comparison above would
  // cover just one of the two outcomes.
  EXPECT_TRUE(std::any_of(ab.segments.begin(), ab.segments.end(), [](auto v) { return v.has_value(); }));
  EXPECT_TRUE(std::any_of(ab.segments.begin(), ab.segments.end(), [](auto v) { return !v.has_value(); }));
  // Onto itself: nodes to themselves, footways to the last lane of their link.
  const RegionRemap aa = remap_region(a, a);
  for (std::uint32_t i = 0; i < aa.nodes.size(); ++i) EXPECT_EQ(aa.nodes[i], i);
  // This holds because no two segments of this window share a key. With a shared key, the earlier
  // one would map to the later.
  for (std::uint32_t i = 0; i < aa.segments.size(); ++i) EXPECT_EQ(aa.segments[i], i);
  expect_remap_matches(a, a);
}

TEST(Region, TheRegionsOwnIndexesRemapAsTheRemapMadeWithoutThem) {
  // build_region makes each region's index with it; a region without one (made by hand) is
  // indexed by the remap itself. Both give the same tables.
  const auto source = city();
  const Region a = build_region(source, 100, 100, 150);
  const Region b = build_region(source, 200, 100, 150);
  // Without this check a missing index would turn the test into a comparison of the index-free
  // remap with itself.
  ASSERT_TRUE(a.index && b.index);
  Region bare_a = a, bare_b = b;
  bare_a.index.reset();
  bare_b.index.reset();
  for (const auto& [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}, std::pair{&a, &a}}) {
    const RegionRemap indexed = remap_region(*from, *to);
    // Picks the index-free twin of whichever region the pointer names, so both remaps run in the
    // same direction.
    const RegionRemap bare = remap_region(from == &a ? bare_a : bare_b, to == &a ? bare_a : bare_b);
    EXPECT_EQ(indexed.segments, bare.segments);
    EXPECT_EQ(indexed.nodes, bare.nodes);
    EXPECT_EQ(indexed.footway_nodes, bare.footway_nodes);
  }
  expect_remap_matches(bare_a, bare_b);
}

TEST(Region, ALookUpRemapAnswersEachPieceAsTheTables) {
  const auto source = city();
  const Region a = build_region(source, 100, 100, 150);
  const Region b = build_region(source, 200, 100, 150);
  // The centre lies far outside the city, so this window holds no pieces.
  const Region empty = build_region(source, 50000, 50000, 10);
  for (const auto& [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}, std::pair{&a, &empty}, std::pair{&empty, &a}}) {
    const RegionRemap tables = remap_region(*from, *to);
    const RegionRemap looked = lookup_remap(*from, *to);
    // The look-up form fills no tables; each answer is found when a remapped_ function asks for
    // it.
    EXPECT_TRUE(looked.segments.empty() && looked.nodes.empty() && looked.footway_nodes.empty());
    // Runs two past the end, because an index outside the region must give the same answer in both
    // forms. For the empty region these two are the only indexes tried.
    for (std::uint32_t i = 0; i < tables.segments.size() + 2; ++i)
      EXPECT_EQ(remapped_segment(looked, i), remapped_segment(tables, i)) << i;
    for (std::uint32_t i = 0; i < tables.nodes.size() + 2; ++i)
      EXPECT_EQ(remapped_node(looked, i), remapped_node(tables, i)) << i;
    for (std::uint32_t i = 0; i < tables.footway_nodes.size() + 2; ++i)
      EXPECT_EQ(remapped_footway_node(looked, i), remapped_footway_node(tables, i)) << i;
  }
  // Without an index the look-up remap is the tables.
  Region bare = a;
  bare.index.reset();
  // b still has its index here, so a missing one on the `from` side is enough to fall back to
  // tables.
  const RegionRemap tables = lookup_remap(bare, b);
  EXPECT_EQ(tables.from, nullptr);
  EXPECT_EQ(tables.segments, remap_region(a, b).segments);
}

// Segments that share a key (two connectors between the same pair of links, one lane repeated)
// remap to the last of them in the new region, by its index and by the remap made without it.
Region keyed_region(std::vector<game::traffic::SegmentKind> kinds, std::vector<std::uint32_t> link_ids) {
  game::traffic::RoadGraph graph;
  for (const auto& kind : kinds) {
    game::traffic::RoadSegment segment;
    segment.kind = kind;
    graph.segments.push_back(std::move(segment));
  }
  Region region;
  region.road_graph = std::make_shared<const game::traffic::RoadGraph>(std::move(graph));
  region.footways = std::make_shared<const game::FootwayGraph>();
  region.link_ids = std::move(link_ids);
  // The index is made last, from the region with its graph, footways and link ids already in
  // place. The footway graph is empty but not null, so code that reads its lanes finds a list.
  region.index = index_region(region);
  return region;
}

TEST(Region, SegmentsOfOneKeyRemapToTheLastOfThem) {
  using game::traffic::Connector;
  using game::traffic::CyclePath;
  using game::traffic::Lane;
  // The last connector's ends are itself and a lane: it has no key.
  const Region a =
      keyed_region({Lane{0}, Lane{1}, Connector{0, 1}, Connector{1, 0}, CyclePath{2}, Connector{5, 0}}, {10, 11, 12});
  // Window links numbered otherwise, keys repeated, one key that a lacks.
  const Region b = keyed_region({Lane{1}, Lane{2}, Connector{0, 1}, Lane{1}, Connector{3, 1}, Connector{1, 0},
                                 CyclePath{0}, Connector{0, 1}, CyclePath{0}, Lane{0}},
                                {12, 10, 11});
  // In the other direction the repeats of b fall together: its segments 0 and 3 both map to
  // segment 0 of a, and its last lane, on link 12, maps to nothing.
  expect_remap_matches(a, b);
  expect_remap_matches(b, a);
  const RegionRemap looked = lookup_remap(a, b);
  // Shows that the look-up path is in use and not the fallback to tables.
  ASSERT_NE(looked.from, nullptr);
  // Lane{0} of a is link 10, which b has as Lane{1} at 0 and 3, so 3. Connector{0, 1} leads from
  // link 10 to 11, which b has at 2, 4 and 7, so 7. CyclePath{2} is link 12, in b at 6 and 8, so
  // 8.
  const std::vector<std::optional<std::uint32_t>> expected{3, 1, 7, 5, 8, std::nullopt};
  const RegionRemap tables = remap_region(a, b);
  for (std::uint32_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(remapped_segment(looked, i), expected[i]) << i;
    EXPECT_EQ(tables.segments.at(i), expected[i]) << i;
  }
  Region bare_a = a, bare_b = b;
  bare_a.index.reset();
  bare_b.index.reset();
  EXPECT_EQ(remap_region(bare_a, bare_b).segments, expected);
}

TEST(Region, AnEmptyRegionMapsNothing) {
  const auto source = city();
  const Region a = build_region(source, 100, 100, 150);
  const Region empty = build_region(source, 50000, 50000, 10);
  EXPECT_TRUE(empty.road_graph->segments.empty());
  // The tables keep the lengths of a; it is their entries that are empty.
  const RegionRemap m = remap_region(a, empty);
  for (const auto& s : m.segments) EXPECT_FALSE(s);
  for (const auto& n : m.nodes) EXPECT_FALSE(n);
  for (const auto& f : m.footway_nodes) EXPECT_FALSE(f);
}

TEST(Region, PedestriansRehomedThroughTheRemapKeepTheirPlace) {
  const auto source = city();
  const Region a = build_region(source, 100, 100, 150);
  const Region b = build_region(source, 200, 100, 150);
  const RegionRemap m = remap_region(a, b);
  game::PedPopulation population;
  game::ped_model_add(population, game::ped_model_entry("cast/ped_male_01.bnt"));
  game::PedsState s = game::new_peds_state({}, a.footways, population, 48879);
  // One pedestrian at the middle of every lane of region a.
  std::map<std::uint32_t, game::Vec3> world_of;  // id -> place in the whole network's metres
  // The lane index serves as the link between pedestrian and table: m.footway_nodes is read by the
  // old lane.
  for (std::uint32_t l = 0; l < a.footways->lanes.size(); ++l) {
    game::Ped p = game::new_ped(s, game::take_ped_id(s), 0, {}, 0);
    game::place_on_lane(p, *a.footways, l, a.footways->lanes[l].length / 2, 1, 0.4f);
    // Positions are relative to a's origin (100, 100), so adding it gives a place that can be
    // compared after the move. The id is the key because rehoming shortens the list and shifts
    // positions in it.
    world_of[p.id.value] = {p.pos.x + 100, p.pos.y, p.pos.z + 100};
    s.peds.push_back(p);
  }
  const std::size_t kept = static_cast<std::size_t>(
      std::count_if(m.footway_nodes.begin(), m.footway_nodes.end(), [](auto v) { return v.has_value(); }));
  // The two bounds make sure that some pedestrians stay and some are dropped.
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, m.footway_nodes.size());
  // The shift is b's origin minus a's. A pedestrian at x 150 in a stands at 250 in the network and
  // must end at x 50 in b.
  game::peds_rehome(s, {100, 0, 0}, b.footways, m.footway_nodes);
  EXPECT_EQ(s.peds.size(), kept);
  for (const auto& p : s.peds) {
    const game::Vec3 w = world_of.at(p.id.value);
    EXPECT_NEAR(p.pos.x + 200, w.x, 1e-3);
    EXPECT_NEAR(p.pos.z + 100, w.z, 1e-3);
    // On its new lane at the same place: the lane passes 0.4 m beside it.
    const auto proj = game::lane_project(b.footways->lanes[*p.lane], p.pos.x, p.pos.z);
    EXPECT_NEAR(proj.distance, 0.4f, 1e-2);
    EXPECT_NEAR(proj.s, p.s, 1e-2);
  }
}

}  // namespace
}  // namespace brenvik::sim
