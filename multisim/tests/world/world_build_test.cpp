/*
 * Builds whole worlds from the sample disc images and checks what construction leaves in them,
 * what it logs and which threads it asks for. The path is the same throughout: a disc, at times
 * with replacement files laid over it, goes through `build()` with options and a thread starter,
 * and the test then reads the world's fields and the captured log lines. The disc's form decides
 * much: the compressed grid gives floating frames and no thread, the plain grid gives one stream
 * at the origin and a road block loader. The thread starter is a parameter so that a test can hold
 * the loader's job, wait for its end or refuse to start it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <thread>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/multisim/asset_cache.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/streams.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "brenvik/sim/stream/streamed_world.hpp"
#include "brenvik/testkit/world/cars.hpp"
#include "held_threads.hpp"
#include "world_discs.hpp"

namespace brenvik::multisim {
namespace {

using test::open_disc_fs;
using test::sample_disc_image;

// Copies by range and not by terminator, so zero bytes inside a binary file survive on the way
// into the map of replaced files.
std::string as_text(const testkit::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }


// Without a `start` argument real threads would be used. The tests that leave it out all build
// from the compressed disc; those on the plain disc pass a starter of their own.
core::Result<MultisimWorld> build(assets::AssetFs fs, WorldOptions options = {},
                                  const ThreadStart& start = start_named_thread) {
  return build_multisim_world(std::move(fs), options, start);
}

class WorldBuild : public testing::Test {
 protected:
  // Debug level is needed in both directions: the message about missing parked cars is a debug
  // line, and the checks that nothing was logged would prove less if debug lines were filtered
  // out.
  void SetUp() override { core::log::set_filter(core::log::parse_filter("debug", core::log::Level::debug)); }
  void TearDown() override { core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn)); }

  // Matches only the beginning of a line, so with "multisim:" it finds any message carrying that
  // prefix whatever follows it.
  static bool any_line(const core::log::CaptureSink& sink, std::string_view start) {
    for (const std::string& text : sink.texts())
      if (text.starts_with(start)) return true;
    return false;
  }
};

using test::HeldThreads;

TEST_F(WorldBuild, OnTheCompressedGridTheFramesFloatWithRoadsAndParkedCars) {
  core::log::CaptureSink sink;
  HeldThreads threads;
  // The held starter records the name of each thread asked for, which lets the test prove further
  // down that none was.
  auto world = build(open_disc_fs(sample_disc_image()), {}, threads.start());
  ASSERT_TRUE(world) << world.error().full();

  // These are ASSERTs because the lines below read through `floating` and `template_world`; going
  // on without them would dereference nothing.
  ASSERT_TRUE(floating_frames_on(*world));
  ASSERT_TRUE(world->template_world);
  EXPECT_EQ(world->template_world->origin, (FrameOrigin{0, 0}));
  EXPECT_TRUE(world->template_world->loaded.empty());
  EXPECT_TRUE(world->streams.empty());
  EXPECT_TRUE(world->floating->road_source);
  ASSERT_TRUE(world->floating->parked_cars);
  EXPECT_EQ(world->floating->parked_cars->size(), 4u);
  // Without `load_at_once` construction builds no region: nothing is cached, pending or wanted
  // until the world is used.
  EXPECT_FALSE(world->floating->build_at_once);
  EXPECT_TRUE(world->floating->region_cache.empty());
  EXPECT_TRUE(world->floating->pending_regions.empty());
  EXPECT_TRUE(world->floating->wanted_regions.empty());
  // The police take their road blocks from the frame streams: no thread, no list.
  EXPECT_TRUE(std::holds_alternative<road_block_source::Off>(world->road_blocks));
  EXPECT_TRUE(threads.names.empty());

  ASSERT_TRUE(world->car_table);
  // There is one colour entry for each row of the car table; the next check ties the first of them
  // to its lower-cased model name.
  EXPECT_EQ(world->car_colors.size(), world->car_table->size());
  EXPECT_EQ(world->car_colors.front().model, "hatch01");
  ASSERT_TRUE(world->officer_car_clips);
  EXPECT_FALSE(world->officer_car_clips->clips.empty());
  // Clips and tracks have to stay equal in number.
  EXPECT_EQ(world->officer_car_clips->clips.size(), world->officer_car_clips->tracks.size());

  // The radius and margin that a default `WorldOptions` gives; the next test overrides both.
  EXPECT_EQ(world->grouping.radius, 200.0f);
  EXPECT_EQ(world->grouping.margin, 50.0f);
  EXPECT_EQ(world->grouping.last_id, 0u);
  EXPECT_TRUE(world->grouping.groups.empty());
  EXPECT_TRUE(world->player_table.empty());
  EXPECT_TRUE(world->bubble_map.empty());
  EXPECT_EQ(world->clock, 0.0);
  EXPECT_NE(world->executor, nullptr);
  ASSERT_TRUE(world->asset_cache);
  EXPECT_EQ(world->asset_cache->vehicle_count(), 0u);
  EXPECT_EQ(world->asset_cache->actor_count(), 0u);
  EXPECT_FALSE(any_line(sink, "multisim:")) << "a sound disc builds without a message";
}

// Values that differ from the defaults (150 for 200, 20 for 50) show that the grouping takes them
// from the options and not from constants of its own.
TEST_F(WorldBuild, LoadAtOnceAndTheGroupingRadiiComeFromTheOptions) {
  WorldOptions options;
  options.load_at_once = true;
  options.bubble_radius = 150;
  options.bubble_margin = 20;
  auto world = build(open_disc_fs(sample_disc_image()), options);
  ASSERT_TRUE(world) << world.error().full();
  ASSERT_TRUE(world->floating);
  EXPECT_TRUE(world->floating->build_at_once);
  EXPECT_EQ(world->grouping.radius, 150.0f);
  EXPECT_EQ(world->grouping.margin, 20.0f);
  EXPECT_EQ(world->options.bubble_radius, 150.0f);
}

// Colour counts are cut to whole numbers and raised to at least 1: "2.7" gives 2, while "0", "-4"
// and "nan" all give 1. Lower-casing touches ASCII letters only, so "Ä-ÉX" becomes "Ä-Éx" with its
// accented capitals kept.
TEST_F(WorldBuild, CarColoursAreTheRowsLowerCasedModelsAndColourCountsOfAtLeastOne) {
  struct Row {
    const char* file;
    const char* color;
    CarColorCount expected;
  };
  const Row rows[] = {
      {"HATCH01", "3", {"hatch01", 3}},   {"Saloon01", "0", {"saloon01", 1}}, {"van01", "-4", {"van01", 1}},
      {"TAXI_01", "2.7", {"taxi_01", 2}}, {"bus01", "nan", {"bus01", 1}},    {"Ä-ÉX", "1", {"Ä-Éx", 1}},
  };
  std::vector<testkit::world::CarsCsvRow> csv;
  for (const Row& row : rows) {
    auto line = testkit::world::car_row("Model", row.file);
    // Column 17 of a row is where the colour count is read from; the other columns keep what
    // `car_row` put there.
    line[17] = row.color;
    csv.push_back(line);
  }
  auto world = build(open_disc_fs(sample_disc_image(), {{"cars/cars.csv", testkit::world::cars_csv(csv)}}));
  ASSERT_TRUE(world) << world.error().full();
  // The sizes must agree before the loop indexes both lists with the same `i`. Order matters too:
  // entry `i` belongs to row `i` of the file.
  ASSERT_EQ(world->car_colors.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(world->car_colors[i], rows[i].expected) << rows[i].file;
}

// The marking function carries no state of its own, so it leaves the names it was given here,
// where the test can read them.
std::vector<std::string> marked_models;
void mark_for_test(assets::BntModel&, std::string_view lower_name) { marked_models.emplace_back(lower_name); }

TEST_F(WorldBuild, TheModsDriveSideMarkAndVehicleNamesReachTheAssetCache) {
  WorldOptions options;
  options.mark_drive_side = mark_for_test;
  options.mod_vehicles = {"ModVan"};
  auto world = build(open_disc_fs(sample_disc_image()), options);
  ASSERT_TRUE(world) << world.error().full();
  // Emptied after the build, so that only names marked by the model request below are counted.
  marked_models.clear();
  const auto hatch = world->asset_cache->vehicle_model("HATCH01");
  ASSERT_TRUE(hatch) << hatch.error().full();
  // One request for "HATCH01" calls the mark once, and with the lower-cased name.
  EXPECT_EQ(marked_models, std::vector<std::string>{"hatch01"});
  // A mod's vehicle may reach the disc (it has no file there); a name nobody gave may not.
  const auto mod_van = world->asset_cache->vehicle_model("modvan");
  // The load still fails, but with another error than the name check gives, so the name got past
  // that check. The option says "ModVan" and the request "modvan": letter case does not matter.
  ASSERT_FALSE(mod_van);
  EXPECT_NE(mod_van.error().full(), "not a car model name");
  const auto unknown = world->asset_cache->vehicle_model("othervan");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().full(), "not a car model name");

  // The same name without the option is refused, which shows that the option let it through above.
  auto plain = build(open_disc_fs(sample_disc_image()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->asset_cache->vehicle_model("modvan").error().full(), "not a car model name");
}

TEST_F(WorldBuild, ABrokenCarTableOrTileGridFailsConstructionWithItsOwnError) {
  const std::string garbage = "this is not a table\r\n";
  {
    auto world = build(open_disc_fs(sample_disc_image(), {{"cars/cars.csv", garbage}}));
    ASSERT_FALSE(world);
    // The expected error comes from parsing the same bytes directly, so the test holds the build
    // to passing the parser's error on unchanged, without repeating its wording.
    const auto parsed = assets::parse_cars_csv(std::span(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(world.error(), parsed.error());
  }
  {
    const auto fs = open_disc_fs(sample_disc_image(), {{"bigfiles/groups.dat", "BIG2 but nothing after"}});
    const auto direct = sim::new_streamed_world(fs, 600);
    ASSERT_FALSE(direct);
    // Capturing starts after the direct attempt, so anything that attempt logs is not counted
    // against the build.
    core::log::CaptureSink sink;
    HeldThreads threads;
    auto world = build(fs, {}, threads.start());
    ASSERT_FALSE(world);
    EXPECT_EQ(world.error(), direct.error());
    EXPECT_TRUE(threads.names.empty()) << "no thread is started for a world that is not built";
    EXPECT_FALSE(any_line(sink, "multisim:"));
  }
}

TEST_F(WorldBuild, ABrokenRoadNetworkCarClusterFileOrMocapLibraryIsLoggedAndLeftOut) {
  core::log::CaptureSink sink;
  // The length 14 is given for the car clusters because the text has a zero byte inside: 7
  // characters, the zero and 6 more. Built from the bare literal, the string would end after
  // "carclu2".
  auto world = build(open_disc_fs(sample_disc_image(), {{"traffic/trafficnetwork.dat", "TRN2 broken"},
                                                         {"traffic/carclusters.bin", std::string("carclu2\0broken", 14)},
                                                         {"cast/mocap.bin", "not a mocap library"}}));
  ASSERT_TRUE(world) << world.error().full();
  ASSERT_TRUE(world->floating);
  EXPECT_FALSE(world->floating->road_source);
  EXPECT_FALSE(world->floating->parked_cars);
  ASSERT_TRUE(world->officer_car_clips);
  EXPECT_TRUE(world->officer_car_clips->clips.empty());
  // One flag for each expected message, gathered with `|=` over all records, so neither their
  // order nor other lines between them matter.
  bool roads = false, parked = false, clips = false;
  for (const auto& record : sink.records()) {
    if (record.target != "brenvik_multisim::world") continue;
    // The levels are part of what is checked: missing roads and officer clips are warnings,
    // missing parked cars only a debug line.
    roads |= record.level == core::log::Level::warn && record.text.starts_with("multisim: no road network: ");
    parked |= record.level == core::log::Level::debug && record.text.starts_with("multisim: no parked cars: ");
    clips |= record.level == core::log::Level::warn &&
             record.text.starts_with("multisim: no car clips for the officers: ");
  }
  EXPECT_TRUE(roads);
  EXPECT_TRUE(parked);
  EXPECT_TRUE(clips);
}

// Unlike the broken file above, a cluster file in its plain form is no error. The world goes
// without parked cars and says nothing, even at debug level.
TEST_F(WorldBuild, PlainCarClustersGiveNoParkedCarsSilently) {
  core::log::CaptureSink sink;
  const std::string plain_clusters = as_text(testkit::world::carclusters_plain({}));
  auto world = build(open_disc_fs(sample_disc_image(), {{"traffic/carclusters.bin", plain_clusters}}));
  ASSERT_TRUE(world) << world.error().full();
  ASSERT_TRUE(world->floating);
  EXPECT_FALSE(world->floating->parked_cars);
  EXPECT_FALSE(any_line(sink, "multisim:"));
}

TEST_F(WorldBuild, ThePlainGridRunsOneFrameAtTheOriginAndLoadsTheRoadBlocksOnAThread) {
  core::log::CaptureSink sink;
  HeldThreads threads;
  auto world = build(open_disc_fs(test::sample_plain_disc_image()), {}, threads.start());
  ASSERT_TRUE(world) << world.error().full();
  EXPECT_FALSE(floating_frames_on(*world));
  EXPECT_FALSE(world->template_world);
  ASSERT_EQ(world->streams.size(), 1u);
  EXPECT_EQ(world->streams[0].origin_x, 0);
  EXPECT_EQ(world->streams[0].origin_z, 0);
  // A plain grid has no origin at all, whereas a compressed grid run in one frame has the origin
  // (0, 0), as a later test checks.
  EXPECT_FALSE(world->streams[0].world.origin);

  ASSERT_EQ(threads.names, std::vector<std::string>{"multisim-roadblocks"});
  auto* loading = std::get_if<road_block_source::Loading>(&world->road_blocks);
  ASSERT_NE(loading, nullptr);
  // The job is held and has not run, so the receiver must say waiting and not disconnected.
  EXPECT_EQ(loading->receiver.poll().state, RoadBlockReplyState::waiting);

  // Runs the loader on the test's own thread, which makes the moment of the reply certain.
  threads.jobs[0]();
  threads.jobs.clear();  // the thread ends: its sending end goes
  // The sender is already gone here. A reply sent before that must still arrive and must not be
  // hidden by the disconnection.
  const RoadBlockPoll poll = loading->receiver.poll();
  ASSERT_EQ(poll.state, RoadBlockReplyState::arrived);
  ASSERT_TRUE(poll.list);
  EXPECT_FALSE(poll.list->empty());
  // Loads the list a second time, directly from the world's assets, and compares ids and record
  // counts position by position, so the order has to be repeatable as well.
  const RoadBlockList again = load_police_road_blocks(world->assets);
  ASSERT_EQ(poll.list->size(), again.size());
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ((*poll.list)[i].id, again[i].id);
    EXPECT_EQ((*poll.list)[i].records.size(), again[i].records.size());
  }
  EXPECT_TRUE(sink.contains(fmt::format("multisim: {} police road blocks", poll.list->size())));
}

TEST_F(WorldBuild, ACompressedGridWithARoadNetworkInItsPlainFormRunsInOneFrame) {
  // The plain network cannot be cut into regions at the frames' origins: its bubbles would drive
  // it in world coordinates while their frames lie elsewhere, so the city runs in one frame.
  const auto plain_network = assets::read_patched_file(open_disc_fs(test::sample_plain_disc_image()),
                                                       "traffic/trafficnetwork.dat");
  ASSERT_TRUE(plain_network) << plain_network.error().full();
  core::log::CaptureSink sink;
  HeldThreads threads;
  auto world = build(open_disc_fs(sample_disc_image(), {{"traffic/trafficnetwork.dat", as_text(*plain_network)}}), {},
                     threads.start());
  ASSERT_TRUE(world) << world.error().full();
  EXPECT_FALSE(floating_frames_on(*world));
  EXPECT_FALSE(world->template_world);
  ASSERT_EQ(world->streams.size(), 1u);
  EXPECT_EQ(world->streams[0].origin_x, 0);
  EXPECT_EQ(world->streams[0].origin_z, 0);
  // The grid is still the compressed one, built at (0, 0).
  EXPECT_EQ(world->streams[0].world.origin, (FrameOrigin{0, 0}));
  // One frame: the police road blocks come from their loader, not from frame streams.
  EXPECT_EQ(threads.names, std::vector<std::string>{"multisim-roadblocks"});
  EXPECT_TRUE(std::holds_alternative<road_block_source::Loading>(world->road_blocks));
  // Falling back to one frame is a normal outcome and is not logged.
  EXPECT_FALSE(any_line(sink, "multisim:"));
}

// Real threads whose ends the test can wait for, so that none outlives the test's process.
struct JoinableThreads {
  // Shared between this object and each running job, so the mutex and the condition variable last
  // until the final job has let go of them.
  struct State {
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  ThreadStart start() {
    return [state = state](std::string_view name, std::function<void()> job) -> core::Result<void> {
      {
        // Counted before the thread is started. If the job counted itself, `wait()` could run
        // first, see zero and return while the thread was still to come.
        const std::lock_guard guard(state->lock);
        ++state->running;
      }
      // The lambda is `mutable` because it clears its own copy of `job` before reporting the end.
      return start_named_thread(name, [state, job = std::move(job)]() mutable {
        job();
        job = nullptr;  // its sending end and asset handles go before the end is told
        const std::lock_guard guard(state->lock);
        --state->running;
        state->ended.notify_all();
      });
    };
  }
  // Returns at once when nothing is running. The predicate is checked again after each wake-up, so
  // a spurious one does no harm.
  void wait() {
    std::unique_lock guard(state->lock);
    state->ended.wait(guard, [&] { return state->running == 0; });
  }
};

TEST_F(WorldBuild, TheRoadBlockThreadRunsOnItsOwnAndOutlivesTheWorld) {
  JoinableThreads threads;
  std::shared_ptr<const RoadBlockList> delivered;
  {
    auto world = build(open_disc_fs(test::sample_plain_disc_image()), {}, threads.start());
    ASSERT_TRUE(world) << world.error().full();
    auto* loading = std::get_if<road_block_source::Loading>(&world->road_blocks);
    ASSERT_NE(loading, nullptr);
    // Polls up to 2000 times with 5 ms between, about 10 seconds, so a loader that never answers
    // fails the test and does not hang it.
    for (int i = 0; i < 2000 && !delivered; ++i) {
      RoadBlockPoll poll = loading->receiver.poll();
      ASSERT_NE(poll.state, RoadBlockReplyState::disconnected);
      // The list is held by a shared pointer, so this copy stays valid after the world is
      // destroyed at the end of the block.
      delivered = poll.list;
      if (!delivered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  threads.wait();
  ASSERT_TRUE(delivered);
  EXPECT_FALSE(delivered->empty());
  // A world dropped while its loader still works: the loader's send finds nobody and it ends.
  { auto world = build(open_disc_fs(test::sample_plain_disc_image()), {}, threads.start()); }
  threads.wait();
}

// With `load_at_once` the list is loaded inside the build call: no thread is asked for, the source
// is Ready at once, and the line with the number of road blocks is not written.
TEST_F(WorldBuild, WithLoadAtOnceThePlainGridsRoadBlocksAreReadyUnlogged) {
  core::log::CaptureSink sink;
  HeldThreads threads;
  WorldOptions options;
  options.load_at_once = true;
  auto world = build(open_disc_fs(test::sample_plain_disc_image()), options, threads.start());
  ASSERT_TRUE(world) << world.error().full();
  EXPECT_TRUE(threads.names.empty());
  const auto* ready = std::get_if<road_block_source::Ready>(&world->road_blocks);
  ASSERT_NE(ready, nullptr);
  ASSERT_TRUE(ready->list);
  EXPECT_FALSE(ready->list->empty());
  EXPECT_FALSE(any_line(sink, "multisim:"));
}

TEST_F(WorldBuild, ARoadBlockThreadThatCannotStartLeavesThePoliceWithoutRoadBlocks) {
  core::log::CaptureSink sink;
  // Drops the job without running it and returns an error, as a system short of threads would.
  const ThreadStart refuse = [](std::string_view, std::function<void()>) -> core::Result<void> {
    return core::fail("Resource temporarily unavailable");
  };
  auto world = build(open_disc_fs(test::sample_plain_disc_image()), {}, refuse);
  ASSERT_TRUE(world) << world.error().full();
  // A failed thread start does not fail the build. The source becomes Off, and the starter's error
  // text ends the warning.
  EXPECT_TRUE(std::holds_alternative<road_block_source::Off>(world->road_blocks));
  EXPECT_TRUE(sink.contains("multisim: no police road blocks: Resource temporarily unavailable"));
}

TEST_F(WorldBuild, WithThePoliceOffNoRoadBlocksAreLoaded) {
  HeldThreads threads;
  WorldOptions options;
  // The plain disc is used on purpose: with the police on, it is the one that asks for a loader
  // thread.
  options.police_on = false;
  auto world = build(open_disc_fs(test::sample_plain_disc_image()), options, threads.start());
  ASSERT_TRUE(world) << world.error().full();
  EXPECT_TRUE(threads.names.empty());
  EXPECT_TRUE(std::holds_alternative<road_block_source::Off>(world->road_blocks));
}

}  // namespace
}  // namespace brenvik::multisim
