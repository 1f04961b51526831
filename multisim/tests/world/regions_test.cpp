/*
 * Exercises plan_region_moves, which turns the bubbles' player positions into frame shifts and
 * road regions, on a small generated street grid. A test passes in the bubbles as they stand, and
 * the same FloatingFrames carries pending requests, the region cache and the worker count from one
 * call to the next, so repeated calls play successive steps. Regions come either from workers,
 * whose jobs a WorkerGate holds until the test runs or drops them, or inside the call itself when
 * build_at_once is set. A region finished by a worker appears in the result of the next call, not
 * when the job ends. The planner's returned moves are not applied here, so a test hands in the
 * same bubble again.
 */
#include "brenvik/multisim/regions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/assets/traffic/trn2.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/testkit/world/traffic.hpp"

namespace brenvik::multisim {
namespace {

using Shared = std::shared_ptr<const sim::Region>;

constexpr float margin = 1000;  // the stream radius of 600 m + 400 m

// The static local parses the grid on the first call and hands the same source to later callers,
// so regions built by region_at and those built by the planner come from the same roads.
std::shared_ptr<const assets::TrafficSource> road_source() {
  static const auto source = [] {
    testkit::world::StreetGridOptions o;
    o.columns = 6;
    o.rows = 3;
    o.footways = true;
    auto parsed = assets::parse_trn2_traffic(
        testkit::world::network_trn2(testkit::world::street_grid(o), 2, testkit::world::Payload::plain));
    EXPECT_TRUE(parsed) << parsed.error().full();
    return std::make_shared<const assets::TrafficSource>(std::move(*parsed));
  }();
  return source;
}

// Holds the workers' jobs until the test runs or drops them; counts the starts.
struct WorkerGate {
  // Jobs wait in the order they were started, so the front one is the oldest. Destroying a job
  // counts as its worker ending, which drop_first relies on.
  std::vector<std::function<void()>> jobs;
  int starts = 0;
  bool refuse = false;

  // The hook keeps a pointer to this gate, so the gate has to outlive the frames and must not be
  // moved after the call. The tests declare the gate first for that reason. The frames themselves
  // may be moved, since the hook does not refer to them.
  void install(FloatingFrames& floating) {
    floating.workers.start = [this](std::function<void()> job) -> core::Result<void> {
      // A refusal returns before the count and the queue are touched, so starts counts accepted
      // jobs and a refused job is destroyed on return.
      if (refuse) return core::fail("Resource temporarily unavailable");
      ++starts;
      jobs.push_back(std::move(job));
      return {};
    };
  }
  // Runs the oldest job to its end (its thread would end with it).
  void run_first() {
    ASSERT_FALSE(jobs.empty());
    // The job is moved out before its slot is erased, so it lives through its own run and is
    // destroyed when this function returns, as a finished thread would release it.
    auto job = std::move(jobs.front());
    jobs.erase(jobs.begin());
    job();
  }
  // The oldest worker ends without sending.
  void drop_first() {
    ASSERT_FALSE(jobs.empty());
    jobs.erase(jobs.begin());
  }
};

// Without a gate a worker start fails the test, which is how the tests that build at once, or have
// no roads, prove that no thread is asked for.
FloatingFrames floating_frames(WorkerGate* gate, bool build_at_once = false) {
  FloatingFrames f;
  f.road_source = road_source();
  f.build_at_once = build_at_once;
  if (gate) gate->install(f);
  else f.workers.start = [](std::function<void()>) -> core::Result<void> {
    ADD_FAILURE() << "a worker was started";
    return core::fail("no thread in this test");
  };
  return f;
}

// Builds on the test's own thread and bypasses the planner and its cache; a test that wants the
// region known to the frames passes it to install_region.
Shared region_at(std::int32_t x, std::int32_t z, std::uint32_t radius) {
  return std::make_shared<const sim::Region>(sim::build_region(*road_source(), x, z, float(radius)));
}

// Positions are relative to the bubble's origin: a player at (0, 0, 0) in a bubble at (20480, 0)
// stands at the centre of his frame and causes no shift.
RegionBubble bubble(std::uint32_t id, FrameOrigin origin, Shared region, std::vector<Vec3> positions) {
  return {id, origin, std::move(region), std::move(positions)};
}

class Regions : public testing::Test {
 protected:
  // Some tests look for log lines in a CaptureSink, so info has to pass the filter. TearDown sets
  // warn outright and does not bring back whatever filter was set before.
  void SetUp() override { core::log::set_filter(core::log::parse_filter("info", core::log::Level::info)); }
  void TearDown() override { core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn)); }
};

TEST_F(Regions, RadiusIsTheHalfExtentAndMarginRoundedUpToHalfKilometres) {
  EXPECT_EQ(region_margin(600), margin);
  // Besides the extent and the margin the radius holds a fixed 5120 m: 0 + 1000 + 5120 = 6120,
  // which rounds up to 12 * 512 = 6144. At 1144 the sum is 7264, past 14 * 512 = 7168, so it
  // becomes 15 * 512 = 7680.
  EXPECT_EQ(region_radius(0, margin), 6144u);     // ceil(6120 / 512) = 12
  EXPECT_EQ(region_radius(1000, margin), 7168u);  // ceil(7120 / 512) = 14
  EXPECT_EQ(region_radius(1024, margin), 7168u);  // 7144
  EXPECT_EQ(region_radius(1144, margin), 7680u);  // just past 7168
  // Results that do not fit the unsigned key are pinned: negative sums and NaN give 0, and too
  // large ones give the highest 32-bit value, which is not a multiple of 512. Converting such
  // floats unchecked would be undefined behaviour in C++.
  EXPECT_EQ(region_radius(-1e9f, margin), 0u);
  EXPECT_EQ(region_radius(std::numeric_limits<float>::quiet_NaN(), margin), 0u);
  EXPECT_EQ(region_radius(1e12f, margin), 4294967295u);
}

TEST_F(Regions, ABubbleGetsItsFirstRegionFromOneWorkerAndKeepsItsFrame) {
  WorkerGate gate;
  FloatingFrames f = floating_frames(&gate);
  const std::vector<RegionBubble> bubbles = {bubble(1, {2048, -4096}, nullptr, {{0, 0, 0}})};
  // The key is the region's origin and radius in whole metres. A single player has a half extent
  // of 0, hence 6144.
  const RegionKey key{2048, -4096, 6144};

  EXPECT_TRUE(plan_region_moves(f, bubbles, margin).empty());
  EXPECT_EQ(gate.starts, 1);
  EXPECT_EQ(*f.workers.live, 1u);
  EXPECT_TRUE(f.pending_regions.contains(key));
  EXPECT_TRUE(plan_region_moves(f, bubbles, margin).empty());  // still building: no second worker
  EXPECT_EQ(gate.starts, 1);

  // The job delivers the region and its worker stops counting as live, but the bubble gets it with
  // the next planning call.
  gate.run_first();
  EXPECT_EQ(*f.workers.live, 0u);
  core::log::CaptureSink sink;
  const auto moves = plan_region_moves(f, bubbles, margin);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].id, 1u);
  EXPECT_EQ(moves[0].from, (FrameOrigin{2048, -4096}));
  // A first region is reported as a move whose from and to are equal; the frame stays, so no frame
  // shift is logged further down.
  EXPECT_EQ(moves[0].to, (FrameOrigin{2048, -4096}));
  ASSERT_TRUE(moves[0].region);
  EXPECT_EQ(moves[0].region->origin_x, 2048);
  EXPECT_EQ(moves[0].region->origin_z, -4096);
  EXPECT_EQ(moves[0].region->radius, 6144);
  EXPECT_TRUE(f.pending_regions.empty());
  // The cache holds a weak reference, so it has to be locked to compare it with the region in the
  // move.
  EXPECT_EQ(f.region_cache.at(key).lock(), moves[0].region);
  const std::string line = fmt::format("multisim: roads of (2048, -4096) m ± 6144 m: {} segments",
                                       moves[0].region->road_graph->segments.size());
  EXPECT_TRUE(sink.contains(line)) << line;
  EXPECT_FALSE(sink.contains("moves its frame"));
  EXPECT_EQ(gate.starts, 1);
}

TEST_F(Regions, PlayersSpanning2000MetresGetRadius7168) {
  FloatingFrames f = floating_frames(nullptr, true);
  // The half extent is half the span on the wider axis: x runs from -1000 to 1000, giving 1000,
  // while z spans only 10 m. The middle is at 0, so the origin stays.
  const auto moves = plan_region_moves(f, std::vector{bubble(3, {0, 0}, nullptr, {{-1000, 0, 5}, {1000, 0, -5}})}, margin);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].region->radius, 7168);
  EXPECT_TRUE(f.region_cache.contains(RegionKey{0, 0, 7168}));
}

TEST_F(Regions, TheFrameShiftsAt4097MetresNotAt4096) {
  FloatingFrames f = floating_frames(nullptr, true);
  const Shared own = install_region(f, {0, 0, 6144}, region_at(0, 0, 6144));
  core::log::CaptureSink sink;
  // At 4096 m the players are inside the region by the margin: no move (only a prefetch).
  EXPECT_TRUE(plan_region_moves(f, std::vector{bubble(1, {0, 0}, own, {{4096, 0, 0}})}, margin).empty());
  // One metre further the shift happens. The player at 4097 in the old frame will stand 1 m from
  // the new origin, and the region comes for that new origin, not for the old one.
  const auto moves = plan_region_moves(f, std::vector{bubble(1, {0, 0}, own, {{4097, 0, 0}})}, margin);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].to, (FrameOrigin{4096, 0}));
  EXPECT_EQ(moves[0].region->origin_x, 4096);
  EXPECT_NE(moves[0].region, own);
  EXPECT_TRUE(sink.contains("multisim: bubble 1 moves its frame (0, 0) → (4096, 0) m"));
}

TEST_F(Regions, APrefetchIsAskedEachStepBeyond3584AndDroppedWhenNoLongerWanted) {
  WorkerGate gate;
  FloatingFrames f = floating_frames(&gate);
  const Shared own = install_region(f, {0, 0, 6144}, region_at(0, 0, 6144));
  const RegionKey ahead{4096, 0, 6144};
  // At 3600 m the player is still 2544 m inside the region's edge, so nothing has to move yet, but
  // the region around (4096, 0) is already requested.
  const std::vector<RegionBubble> drifting = {bubble(1, {0, 0}, own, {{3600, 0, 10}})};

  EXPECT_TRUE(plan_region_moves(f, drifting, margin).empty());
  EXPECT_EQ(gate.starts, 1);
  EXPECT_TRUE(f.pending_regions.contains(ahead));
  EXPECT_TRUE(plan_region_moves(f, drifting, margin).empty());
  EXPECT_EQ(gate.starts, 1);  // asked again: the pending request survives, no second worker
  EXPECT_TRUE(f.pending_regions.contains(ahead));

  // The players walk back: the request is dropped at the end of the step, and the region that
  // the worker delivers later is discarded.
  EXPECT_TRUE(plan_region_moves(f, std::vector{bubble(1, {0, 0}, own, {{100, 0, 10}})}, margin).empty());
  EXPECT_TRUE(f.pending_regions.empty());
  // The request went away while its job was still waiting, so nobody receives the result. The
  // worker counts it as discarded and must still give back its place in the live count.
  gate.run_first();
  EXPECT_EQ(*f.workers.discarded, 1u);
  EXPECT_EQ(*f.workers.live, 0u);
  EXPECT_FALSE(f.region_cache.contains(ahead));
  EXPECT_EQ(gate.starts, 1);
}

// The reverse order of the test above: here the region has arrived before its request is dropped,
// so it ends up in unclaimed instead of being discarded by the worker.
TEST_F(Regions, ARegionDeliveredForADroppedRequestIsLeftForTheWorldToFreeElsewhere) {
  WorkerGate gate;
  FloatingFrames f = floating_frames(&gate);
  const Shared own = install_region(f, {0, 0, 6144}, region_at(0, 0, 6144));
  EXPECT_TRUE(plan_region_moves(f, std::vector{bubble(1, {0, 0}, own, {{3600, 0, 10}})}, margin).empty());
  gate.run_first();  // delivered, but not yet taken by a step
  // The players walk back: the request is dropped, and the delivered region is not freed here.
  EXPECT_TRUE(plan_region_moves(f, std::vector{bubble(1, {0, 0}, own, {{100, 0, 10}})}, margin).empty());
  EXPECT_TRUE(f.pending_regions.empty());
  ASSERT_EQ(f.unclaimed.size(), 1u);
  // The weak reference shows that unclaimed held the last share: once the list is cleared the
  // region is gone, so neither the cache nor a request kept it alive.
  const std::weak_ptr<const sim::Region> unclaimed = f.unclaimed[0];
  EXPECT_EQ(f.unclaimed[0]->origin_x, 4096);
  f.unclaimed.clear();
  EXPECT_TRUE(unclaimed.expired());
}

TEST_F(Regions, TwoBubblesNeedingOneKeyShareOneWorkerAndOneRegion) {
  WorkerGate gate;
  FloatingFrames f = floating_frames(&gate);
  const std::vector<RegionBubble> bubbles = {bubble(1, {0, 0}, nullptr, {{0, 0, 0}}),
                                             bubble(2, {0, 0}, nullptr, {{10, 0, -10}})};
  EXPECT_TRUE(plan_region_moves(f, bubbles, margin).empty());
  EXPECT_EQ(gate.starts, 1);
  gate.run_first();
  const auto moves = plan_region_moves(f, bubbles, margin);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].region, moves[1].region);
  EXPECT_EQ(moves[0].region.use_count(), 2);  // the cache holds no share

  // Built at once, the second bubble finds the first one's region in the cache.
  FloatingFrames at_once = floating_frames(nullptr, true);
  core::log::CaptureSink sink;
  const auto built = plan_region_moves(at_once, bubbles, margin);
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[0].region, built[1].region);
  const auto texts = sink.texts();
  // The roads line is logged once per region built, so a count of one shows that the second bubble
  // did not build its own.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("multisim: roads of"); }),
            1);
}

TEST_F(Regions, AtMostTwoWorkersLiveAndNeededRegionsGoFirst) {
  WorkerGate gate;
  FloatingFrames f = floating_frames(&gate);
  const Shared own = install_region(f, {0, 0, 6144}, region_at(0, 0, 6144));
  const std::vector<RegionBubble> bubbles = {
      bubble(1, {0, 0}, own, {{3600, 0, 0}}),             // a prefetch of (4096, 0)
      bubble(2, {20480, 0}, nullptr, {{0, 0, 0}}),        // needs (20480, 0)
      bubble(3, {40960, 0}, nullptr, {{0, 0, 0}}),        // needs (40960, 0)
      bubble(4, {61440, 0}, nullptr, {{0, 0, 0}}),        // needs (61440, 0)
  };
  // Two workers are the limit and three bubbles lack a region. Needed regions are served in bubble
  // order, so bubbles 2 and 3 get the workers. Bubble 1 comes first in the list, but its prefetch
  // has to wait.
  EXPECT_TRUE(plan_region_moves(f, bubbles, margin).empty());
  EXPECT_EQ(gate.starts, 2);
  EXPECT_EQ(*f.workers.live, 2u);
  EXPECT_TRUE(f.pending_regions.contains(RegionKey{20480, 0, 6144}));
  EXPECT_TRUE(f.pending_regions.contains(RegionKey{40960, 0, 6144}));
  EXPECT_EQ(f.pending_regions.size(), 2u);

  EXPECT_TRUE(plan_region_moves(f, bubbles, margin).empty());  // both still building: nobody else starts
  EXPECT_EQ(gate.starts, 2);

  gate.run_first();  // (20480, 0) is built: bubble 2 moves, and bubble 4 gets the free worker
  const auto moves = plan_region_moves(f, bubbles, margin);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].id, 2u);
  // The freed place goes to bubble 4, whose need outranks the older prefetch wish of bubble 1.
  // That leaves (40960, 0) and (61440, 0) building.
  EXPECT_EQ(gate.starts, 3);
  EXPECT_TRUE(f.pending_regions.contains(RegionKey{61440, 0, 6144}));
  EXPECT_FALSE(f.pending_regions.contains(RegionKey{4096, 0, 6144}));
  EXPECT_EQ(*f.workers.live, 2u);
}

TEST_F(Regions, AWorkerThatEndsWithoutARegionIsReplacedInTheSameStep) {
  WorkerGate gate;
  FloatingFrames f = floating_frames(&gate);
  const std::vector<RegionBubble> bubbles = {bubble(1, {0, 0}, nullptr, {{0, 0, 0}})};
  plan_region_moves(f, bubbles, margin);
  // Destroying the job without running it lowers the live count, while its request is still
  // pending. The next call has to notice that no answer can come, or the bubble would wait for
  // ever.
  gate.drop_first();
  EXPECT_EQ(*f.workers.live, 0u);
  EXPECT_TRUE(plan_region_moves(f, bubbles, margin).empty());
  EXPECT_EQ(gate.starts, 2);
  EXPECT_TRUE(f.pending_regions.contains(RegionKey{0, 0, 6144}));
  gate.run_first();
  EXPECT_EQ(plan_region_moves(f, bubbles, margin).size(), 1u);
}

TEST_F(Regions, AWorkerThatCannotStartIsWarnedAndAskedForAgainLater) {
  WorkerGate gate;
  gate.refuse = true;
  FloatingFrames f = floating_frames(&gate);
  const std::vector<RegionBubble> bubbles = {bubble(1, {0, 0}, nullptr, {{0, 0, 0}})};
  core::log::CaptureSink sink;
  EXPECT_TRUE(plan_region_moves(f, bubbles, margin).empty());
  EXPECT_TRUE(sink.contains("multisim: no worker for roads: Resource temporarily unavailable"));
  // A failed start must leave neither a pending request nor a live worker behind. A leftover
  // request would block the retry below, and leftover live counts would use up the two places.
  EXPECT_TRUE(f.pending_regions.empty());
  EXPECT_EQ(*f.workers.live, 0u);
  gate.refuse = false;
  plan_region_moves(f, bubbles, margin);
  EXPECT_EQ(gate.starts, 1);
}

TEST_F(Regions, AFarBubbleWaitsForAWorkerKeepingItsFrame) {
  WorkerGate gate;
  FloatingFrames f = floating_frames(&gate);
  const Shared own = install_region(f, {0, 0, 6144}, region_at(0, 0, 6144));
  const std::vector<RegionBubble> teleported = {bubble(1, {0, 0}, own, {{6000, 0, -100}})};
  // The player stands 144 m from the edge of his region, far less than the margin, yet the bubble
  // keeps its old frame and region until the worker delivers.
  EXPECT_TRUE(plan_region_moves(f, teleported, margin).empty());  // nothing built on this thread
  EXPECT_EQ(gate.starts, 1);
  EXPECT_TRUE(f.pending_regions.contains(RegionKey{6144, 0, 6144}));
  gate.run_first();
  const auto moves = plan_region_moves(f, teleported, margin);
  ASSERT_EQ(moves.size(), 1u);
  // The origin is rounded and not set to the player's own position: 6000 becomes 6144 and -100
  // becomes 0.
  EXPECT_EQ(moves[0].to, (FrameOrigin{6144, 0}));
  EXPECT_EQ(moves[0].region->origin_x, 6144);
}

TEST_F(Regions, BuiltAtOnceNoThreadStartsAndEveryNeededRegionComesInThePhase) {
  FloatingFrames f = floating_frames(nullptr, true);
  const Shared own = install_region(f, {0, 0, 6144}, region_at(0, 0, 6144));
  // A prefetch is only remembered as wanted; the far jump is built here and moves at once.
  EXPECT_TRUE(plan_region_moves(f, std::vector{bubble(1, {0, 0}, own, {{3600, 0, 0}})}, margin).empty());
  const auto moves = plan_region_moves(
      f, std::vector{bubble(1, {0, 0}, own, {{6000, 0, 0}}), bubble(2, {8192, 8192}, nullptr, {{0, 0, 0}})}, margin);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].to, (FrameOrigin{6144, 0}));
  EXPECT_EQ(moves[1].to, (FrameOrigin{8192, 8192}));
  EXPECT_TRUE(f.pending_regions.empty());
  EXPECT_EQ(*f.workers.live, 0u);
}

// The region here is smaller than the 6144 m the planner would pick itself. That alone does not
// replace it; the distance to its edge decides, and the replacement then gets the full radius.
TEST_F(Regions, ARegionIsKeptOnlyWhileEveryPlayerIsTheMarginInsideItsEdge) {
  // A region 4600 m in radius around the frame origin: a player keeps it while he stands at least
  // the margin (the stream radius and 400 m) inside its edge on both axes, and the bubble needs a
  // new one (here built at once) as soon as he is nearer. No frame shifts in any of these places.
  struct Case {
    Vec3 player;
    bool kept;
  };
  const std::vector<Case> cases = {
      {{3600, 0, 0}, true},     // 1000 m from the edge
      {{3956, 0, 0}, false},    // 644 m: within the stream radius of the edge
      {{0, 0, -3956}, false},   // the same on z
      {{-3601, 0, 0}, false},   // 999 m
      {{3000, 0, 3600}, true},  // both axes inside by the margin
  };
  for (const Case& c : cases) {
    FloatingFrames f = floating_frames(nullptr, true);
    const Shared own = install_region(f, {0, 0, 4600}, region_at(0, 0, 4600));
    const auto moves = plan_region_moves(f, std::vector{bubble(1, {0, 0}, own, {c.player})}, margin);
    // For example 4600 - 3600 = 1000 m keeps the region, and 4600 - 3601 = 999 m does not. Both
    // distances are below the 4096 m of a frame shift, so the origin of the new region stays (0,
    // 0).
    EXPECT_EQ(moves.empty(), c.kept) << c.player.x << ", " << c.player.z;
    for (const RegionMove& move : moves) {
      EXPECT_EQ(move.to, (FrameOrigin{0, 0}));
      EXPECT_NE(move.region, own);
      EXPECT_EQ(move.region->radius, 6144.0f);
    }
  }
}

TEST_F(Regions, WithoutARoadNetworkFramesStillShiftAndNoRegionIsAskedFor) {
  FloatingFrames f = floating_frames(nullptr);
  f.road_source = nullptr;
  // Three cases at once: bubble 1 is past the shift distance and moves with a null region, bubble
  // 2 is where a prefetch would normally be asked for, and bubble 3 has no players and stays put.
  const auto moves = plan_region_moves(
      f, std::vector{bubble(1, {0, 0}, nullptr, {{4100, 0, 100}}), bubble(2, {0, 0}, nullptr, {{3600, 0, 0}}),
                     bubble(3, {0, 0}, nullptr, {})},
      margin);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].id, 1u);
  EXPECT_EQ(moves[0].to, (FrameOrigin{4096, 0}));
  EXPECT_FALSE(moves[0].region);
  EXPECT_TRUE(f.wanted_regions.empty());
  EXPECT_TRUE(f.pending_regions.empty());
}

TEST_F(Regions, PositionsThatAreNotFiniteAreLeftOutOfTheBounds) {
  FloatingFrames f = floating_frames(nullptr, true);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // With no finite position left there are no bounds, so the bubble is treated like one without
  // players: it gets no move, although it has no region yet.
  EXPECT_TRUE(plan_region_moves(f, std::vector{bubble(1, {0, 0}, nullptr, {{nan, 0, 0}, {inf, 0, -inf}})}, margin)
                  .empty());
  // One finite position is enough. The NaN beside it neither widens the extent, so the radius
  // stays 6144, nor disturbs the origin, which follows 4500 alone.
  const auto moves = plan_region_moves(f, std::vector{bubble(1, {0, 0}, nullptr, {{nan, 0, 0}, {4500, 0, 0}})}, margin);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].to, (FrameOrigin{4096, 0}));
  EXPECT_EQ(moves[0].region->radius, 6144);
}

TEST_F(Regions, DeadCacheEntriesAreSweptAtTheNextInstall) {
  FloatingFrames f = floating_frames(nullptr, true);
  // The returned share is dropped at once, so the region dies here, but its expired entry stays in
  // the cache until the next install sweeps it out.
  install_region(f, {0, 0, 6144}, region_at(0, 0, 6144));  // nobody keeps it
  EXPECT_TRUE(f.region_cache.contains(RegionKey{0, 0, 6144}));
  const Shared kept = install_region(f, {2048, 0, 6144}, region_at(2048, 0, 6144));
  EXPECT_FALSE(f.region_cache.contains(RegionKey{0, 0, 6144}));
  EXPECT_EQ(f.region_cache.at(RegionKey{2048, 0, 6144}).lock(), kept);
}

// Uses the default worker start instead of a gate, so a thread really builds the region and the
// test has to poll for it.
TEST_F(Regions, ARealWorkerThreadDeliversTheRegion) {
  FloatingFrames f;
  f.road_source = road_source();
  const std::vector<RegionBubble> bubbles = {bubble(1, {0, 0}, nullptr, {{0, 0, 0}})};
  EXPECT_TRUE(plan_region_moves(f, bubbles, margin).empty());
  ASSERT_TRUE(f.pending_regions.contains(RegionKey{0, 0, 6144}));
  std::vector<RegionMove> moves;
  // Polls for about ten seconds at 10 ms a step and stops at the first result, so a slow machine
  // passes and a lost region fails instead of hanging.
  for (int i = 0; i < 1000 && moves.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    moves = plan_region_moves(f, bubbles, margin);
  }
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].region->radius, 6144);
  // The region can be taken before the worker has finished ending, so the live count gets about
  // another second to reach zero.
  for (int i = 0; i < 1000 && *f.workers.live != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(*f.workers.live, 0u);
}

}  // namespace
}  // namespace brenvik::multisim
