#include "brenvik/multisim/bots/bot_roads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/multisim/frames.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "bots/sample_discs.hpp"

namespace brenvik::multisim {
namespace {

using game::traffic::RoadGraph;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr std::int32_t top = std::int32_t(frame_quotient_max * frame_grid);     // 2^31 - 2048
constexpr std::int32_t bottom = std::int32_t(frame_quotient_min * frame_grid);  // -2^31

const RoadGraph& whole_city(const assets::AssetFs& fs) {
  auto graph = game::traffic::memo_road_graph(fs);
  EXPECT_TRUE(graph) << graph.error().full();
  return **graph;
}

TEST(BotRoads, ABig2WorldWithoutAPointFailsWithItsText) {
  const auto roads = build_bot_roads(test::sample_disc(), std::nullopt);
  ASSERT_FALSE(roads);
  EXPECT_EQ(roads.error().full(),
            "in a BIG2 world the bots need --bots-at X,Z (absolute m): its whole road network is too big for them");
}

// The sample city's junctions lie at -100, 0 and 100 m on each axis, so a window of half-size
// 2000 m holds all of it around (0, 0), part of it around a neighbouring grid point (the links
// with an end inside) and none of it further out.
TEST(BotRoads, TheWindowIsCutAroundTheNearestPointOfTheFrameGrid) {
  enum class Holds { nothing, part, all };
  struct Case {
    std::string name;
    BotsAt at;
    FrameOrigin origin;
    Holds holds;
  };
  const std::vector<Case> cases = {
      {"3072,-3072", {3072, -3072}, {4096, -4096}, Holds::nothing},
      {"5000,-1000", {5000, -1000}, {4096, 0}, Holds::nothing},
      {"halves round away from zero", {1024, -1024}, {2048, -2048}, Holds::part},
      {"just short of half a cell", {1023.9f, -1023.9f}, {0, 0}, Holds::all},
      {"in the city", {50, -75}, {0, 0}, Holds::all},
      {"NaN gives 0", {nan, nan}, {0, 0}, Holds::all},
      {"a huge point is kept on the grid's range", {1e30f, -1e30f}, {top, bottom}, Holds::nothing},
      {"infinities too", {-inf, inf}, {bottom, top}, Holds::nothing},
  };
  const std::size_t whole = whole_city(test::sample_disc()).segments.size();
  ASSERT_GT(whole, 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto roads = build_bot_roads(test::sample_disc(), c.at);
    ASSERT_TRUE(roads) << roads.error().full();
    EXPECT_TRUE(roads->windowed);
    EXPECT_EQ(roads->origin_x, c.origin.x);
    EXPECT_EQ(roads->origin_z, c.origin.z);
    ASSERT_TRUE(roads->graph);
    const std::size_t segments = roads->graph->segments.size();
    switch (c.holds) {
      case Holds::nothing: EXPECT_EQ(segments, 0u); break;
      case Holds::part:
        EXPECT_GT(segments, 0u);
        EXPECT_LT(segments, whole);
        break;
      case Holds::all: EXPECT_EQ(segments, whole); break;
    }
  }
}

TEST(BotRoads, TheSpawnCentreIsThePointLessTheOrigin) {
  const auto roads = build_bot_roads(test::sample_disc(), BotsAt{5000, -1000});
  ASSERT_TRUE(roads) << roads.error().full();
  const BotsAt centre = bot_spawn_centre(*roads, {5000, -1000});
  EXPECT_EQ(centre.x, 904.0f);
  EXPECT_EQ(centre.z, -1000.0f);
  // Not windowed: the point is the centre.
  const BotRoads whole{roads->graph, false, 0, 0};
  EXPECT_EQ(bot_spawn_centre(whole, {5000, -1000}).x, 5000.0f);
}

TEST(BotRoads, AWindowAroundTheWholeCityIsTheWholeNetwork) {
  const auto roads = build_bot_roads(test::sample_disc(), BotsAt{10, 10});
  ASSERT_TRUE(roads) << roads.error().full();
  const RoadGraph& whole = whole_city(test::sample_disc());
  ASSERT_EQ(roads->graph->segments.size(), whole.segments.size());
  for (std::size_t i = 0; i < whole.segments.size(); ++i) {
    EXPECT_EQ(roads->graph->segments[i].kind, whole.segments[i].kind) << i;
    EXPECT_EQ(roads->graph->segments[i].points, whole.segments[i].points) << i;
  }
}

TEST(BotRoads, AWindowsPositionsAreRelativeToItsOrigin) {
  // 1100 m is past half a cell: the origin is (2048, 0), which keeps the links that reach the
  // city's eastern junctions (x = 100 m) and the nodes they join (x = 0 and 100 m).
  const auto roads = build_bot_roads(test::sample_disc(), BotsAt{1100, 0});
  ASSERT_TRUE(roads) << roads.error().full();
  ASSERT_EQ(roads->origin_x, 2048);
  ASSERT_EQ(roads->origin_z, 0);
  ASSERT_FALSE(roads->graph->segments.empty());
  for (const auto& segment : roads->graph->segments)
    for (const auto& p : segment.points) {
      EXPECT_GE(p.x, -2048.0f - 5) << debug_text(segment.kind);
      EXPECT_LE(p.x, -1948.0f + 5) << debug_text(segment.kind);
      EXPECT_GE(p.z, -100.0f - 5);
      EXPECT_LE(p.z, 100.0f + 5);
    }
}

TEST(BotRoads, APlainWorldGivesItsWholeNetworkAndIgnoresThePoint) {
  const auto& fs = test::plain_sample_disc();
  ASSERT_FALSE(assets::memo_trn2_traffic_source(fs).value());  // the fixture's premise
  const RoadGraph& whole = whole_city(fs);
  EXPECT_FALSE(whole.segments.empty());
  for (const std::optional<BotsAt> at : {std::optional<BotsAt>(), std::optional<BotsAt>(BotsAt{5000, -1000})}) {
    const auto roads = build_bot_roads(fs, at);
    ASSERT_TRUE(roads) << roads.error().full();
    EXPECT_FALSE(roads->windowed);
    EXPECT_EQ(roads->origin_x, 0);
    EXPECT_EQ(roads->origin_z, 0);
    EXPECT_EQ(roads->graph.get(), &whole);  // the process's one graph of the network, shared
  }
  const BotRoads roads = *build_bot_roads(fs, BotsAt{5000, -1000});
  EXPECT_EQ(bot_spawn_centre(roads, {5000, -1000}).x, 5000.0f);
}

TEST(BotRoads, ANetworkThatCannotBeReadIsTheReadersError) {
  // A broken TRN2 file fails where the form is told; a broken plain one when the graph is read.
  struct Case {
    std::string bytes;
    bool trn2;  // the file says it is in the TRN2 form
  };
  for (const auto& [bytes, trn2] : {Case{"TRN2 and then nothing a reader can use", true}, Case{"neither form", false}}) {
    SCOPED_TRACE(bytes);
    testkit::TempDir mod;
    mod.write("ee/traffic/trafficnetwork.dat", bytes);
    const assets::ModPakDirs mods[] = {{"broken", mod / "ee", std::nullopt}};
    const auto fs = test::open_sample("", mods);
    const auto source = assets::memo_trn2_traffic_source(fs);
    const auto graph = game::traffic::memo_road_graph(fs);
    ASSERT_FALSE(graph);
    // Each file fails at its own reader: the TRN2 one at the traffic source, the other at the graph.
    ASSERT_EQ(!source, trn2);
    // The network is read before the point is asked for: without one the reader's error comes too.
    for (const std::optional<BotsAt> at : {std::optional<BotsAt>(BotsAt{0, 0}), std::optional<BotsAt>()}) {
      const auto roads = build_bot_roads(fs, at);
      ASSERT_FALSE(roads);
      EXPECT_EQ(roads.error(), source ? graph.error() : source.error()) << "with a point: " << at.has_value();
    }
  }
}

}  // namespace
}  // namespace brenvik::multisim
