/*
 * Tests how bubbles get their traffic and pedestrian simulations. The tests build a world from a
 * sample disc, put bubbles into its bubble_map by hand, with or without a region, and call
 * finish_setups instead of stepping the world. They then read the outcome from each bubble: a
 * simulation that is present, or a null one whose failed flag tells a failure from one that is
 * waiting or switched off. The options are read from the world again at set-up, so a test can
 * change them between calls.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "brenvik/core/log.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/streams.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "finish_setups.hpp"
#include "world_discs.hpp"
#include "world/world_phases.hpp"

namespace brenvik::multisim {
namespace {

using test::finish_setups;
using test::open_disc_fs;
using test::sample_disc_image;

// The police are off whatever the caller's options say. Entries in files replace disc files by
// path, which lets a test break a single input and keep the rest intact.
MultisimWorld sample_world(const test::ReplacedFiles& files = {}, WorldOptions options = {}) {
  options.police_on = false;
  auto world = build_multisim_world(open_disc_fs(sample_disc_image(), files), options);
  EXPECT_TRUE(world) << world.error().full();
  return std::move(*world);
}

// Cuts the region on the calling thread, so it is complete on return. The world must have a road
// source, which is dereferenced unchecked.
std::shared_ptr<const sim::Region> setup_region_at(const MultisimWorld& world, FrameOrigin origin) {
  return std::make_shared<const sim::Region>(
      sim::build_region(*world.floating->road_source, origin.x, origin.z, 6144.0f));
}

// Matches only the start because the reason for the failure follows it. A count, unlike a mere
// search, also reveals a second attempt.
std::size_t lines_starting(const core::log::CaptureSink& sink, std::string_view start) {
  const auto texts = sink.texts();
  return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(start); });
}

class SetupBubble : public testing::Test {
 protected:
  void TearDown() override { core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn)); }
};

TEST_F(SetupBubble, WithARoadNetworkABubbleWaitsForItsRegion) {
  MultisimWorld world = sample_world();
  // The road source is what makes a null region mean "not yet"; without one, a bubble is set up
  // with no region at all.
  ASSERT_TRUE(world.floating && world.floating->road_source);
  world.bubble_map.emplace(1, new_bubble(world.options, {0, 0}, nullptr));
  world.bubble_map.emplace(2, new_bubble(world.options, {0, 0}, setup_region_at(world, {0, 0})));
  finish_setups(world);
  const Bubble& waiting = world.bubble_map.at(1);
  EXPECT_FALSE(waiting.traffic);
  EXPECT_FALSE(waiting.peds);
  // Waiting must not count as failing: a failed flag would bar the set-up once the region arrives
  // below.
  EXPECT_FALSE(waiting.traffic_failed);
  EXPECT_FALSE(waiting.peds_failed);
  const Bubble& ready = world.bubble_map.at(2);
  ASSERT_TRUE(ready.traffic);
  ASSERT_TRUE(ready.peds);
  // The simulations drive on the region's own roads and footways.
  EXPECT_EQ(ready.traffic->traffic.road_graph, ready.region->road_graph);
  EXPECT_EQ(ready.peds->peds.footways, ready.region->footways);

  world.bubble_map.at(1).region = setup_region_at(world, {0, 0});
  finish_setups(world);
  EXPECT_TRUE(world.bubble_map.at(1).traffic);
  EXPECT_TRUE(world.bubble_map.at(1).peds);
}

TEST_F(SetupBubble, ABubbleOffTheOriginGetsItsTrafficRebasedIntoItsFrame) {
  MultisimWorld world = sample_world();
  const auto region = setup_region_at(world, {0, 0});
  world.bubble_map.emplace(1, new_bubble(world.options, {0, 0}, region));
  // Both bubbles share one region cut at (0, 0), so any difference between their cars comes from
  // the shift into the second frame.
  world.bubble_map.emplace(2, new_bubble(world.options, {2048, -4096}, region));
  finish_setups(world);
  const sim::TrafficSim& at_origin = *world.bubble_map.at(1).traffic;
  const sim::TrafficSim& off_origin = *world.bubble_map.at(2).traffic;
  ASSERT_FALSE(at_origin.parked_cars.empty());
  ASSERT_EQ(off_origin.parked_cars.size(), at_origin.parked_cars.size());
  // Cars are paired by index, hence the size check first. A car at (2100, -4000) in the first
  // frame is expected at (52, 96) in the second: 2100 - 2048 and -4000 + 4096. Height does not
  // change.
  for (std::size_t i = 0; i < at_origin.parked_cars.size(); ++i) {
    const Vec3 a = at_origin.parked_cars[i].position, b = off_origin.parked_cars[i].position;
    EXPECT_NEAR(b.x, a.x - 2048.0f, 1e-3f);
    EXPECT_FLOAT_EQ(b.y, a.y);
    EXPECT_NEAR(b.z, a.z + 4096.0f, 1e-3f);
  }
  // The pedestrians are not rebased: they start from the footways of the region in its frame.
  EXPECT_TRUE(world.bubble_map.at(2).peds);
}

TEST_F(SetupBubble, TheOptionsSwitchEachSimulationOff) {
  WorldOptions options;
  options.traffic_on = false;
  MultisimWorld world = sample_world({}, options);
  world.bubble_map.emplace(1, new_bubble(world.options, {0, 0}, setup_region_at(world, {0, 0})));
  finish_setups(world);
  EXPECT_FALSE(world.bubble_map.at(1).traffic);
  // Switched off is not failed, so the flag stays clear.
  EXPECT_FALSE(world.bubble_map.at(1).traffic_failed);
  EXPECT_TRUE(world.bubble_map.at(1).peds);
  world.options.peds_on = false;
  world.options.traffic_on = true;
  world.bubble_map.emplace(2, new_bubble(world.options, {0, 0}, setup_region_at(world, {0, 0})));
  finish_setups(world);
  EXPECT_TRUE(world.bubble_map.at(2).traffic);
  EXPECT_FALSE(world.bubble_map.at(2).peds);
}

TEST_F(SetupBubble, AFailedTrafficSetUpIsNeverTriedAgainWhileThePedestriansStillAre) {
  core::log::CaptureSink sink;
  WorldOptions options;
  options.peds_on = false;
  // Only the car grid is broken. The road network still loads, so the bubble can have a region and
  // the failure is the traffic's own.
  MultisimWorld world = sample_world({{"cars/grid/cargrid.txt", "not a car grid"}}, options);
  world.bubble_map.emplace(1, new_bubble(world.options, {0, 0}, setup_region_at(world, {0, 0})));
  finish_setups(world);
  EXPECT_FALSE(world.bubble_map.at(1).traffic);
  EXPECT_TRUE(world.bubble_map.at(1).traffic_failed);
  EXPECT_EQ(lines_starting(sink, "multisim: no traffic: "), 1u);

  // A new region and later steps do not try the traffic again; the pedestrians, now allowed, come.
  world.options.peds_on = true;
  // Bubble 1 was made while pedestrians were off, yet gets them now, as the changed option applies
  // to existing bubbles too.
  world.bubble_map.at(1).region = setup_region_at(world, {0, 0});
  finish_setups(world);
  finish_setups(world);
  EXPECT_FALSE(world.bubble_map.at(1).traffic);
  EXPECT_TRUE(world.bubble_map.at(1).traffic_failed);
  EXPECT_TRUE(world.bubble_map.at(1).peds);
  EXPECT_EQ(lines_starting(sink, "multisim: no traffic: "), 1u);
}

TEST_F(SetupBubble, WithoutARegionBothSetUpsReadTheNetworkAndFailOnceEach) {
  core::log::CaptureSink sink;
  // Without a road source (its network broken) a bubble is set up without a region, so both
  // simulations need the whole network and both fail on it.
  MultisimWorld world = sample_world({{"traffic/trafficnetwork.dat", "TRN2 broken"}});
  ASSERT_FALSE(world.floating->road_source);
  world.bubble_map.emplace(3, new_bubble(world.options, {0, 0}, nullptr));
  // Repeated calls give a wrongly retried set-up the chance to log a second line, which the counts
  // below would catch.
  for (int step = 0; step < 3; ++step) finish_setups(world);
  const Bubble& bubble = world.bubble_map.at(3);
  EXPECT_TRUE(bubble.traffic_failed);
  EXPECT_TRUE(bubble.peds_failed);
  EXPECT_FALSE(bubble.traffic);
  EXPECT_FALSE(bubble.peds);
  EXPECT_EQ(lines_starting(sink, "multisim: no traffic: "), 1u);
  EXPECT_EQ(lines_starting(sink, "multisim: no pedestrians: "), 1u);
}

}  // namespace
}  // namespace brenvik::multisim
