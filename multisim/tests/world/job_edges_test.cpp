// The edges of the bubble jobs: the players' summaries and queued reports and hits moved into
// their police records in their bubbles' frames, the notices gathered back in world metres, and
// the road blocks the police get, from the loader (one frame) or the frame's stream.
#include "world/job_edges.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/police/player_police.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "brenvik/sim/stream/streamed_world.hpp"
#include "world/bubble_jobs.hpp"
#include "finish_setups.hpp"
#include "world_discs.hpp"

namespace brenvik::multisim {
namespace {

// The worlds built here keep a plain pointer to this executor. Being at namespace scope, it is
// constructed before the function-local static worlds of quiet_world and destroyed after them, so
// their pointer stays valid to the end of the binary.
game::traffic::SerialExecutor edge_executor;

// The sample city's world, of floating frames or, when `plain`, of one frame.
MultisimWorld edge_world(bool plain, WorldOptions options = {}, const ThreadStart& start = start_named_thread) {
  // The start is handed to the build itself because the road-block loader is started during it; a
  // start set on the finished world would come too late to hold that job.
  auto world = build_multisim_world(
      test::open_disc_fs(plain ? test::sample_plain_disc_image() : test::sample_disc_image()), options, start);
  EXPECT_TRUE(world) << world.error().full();
  // The disc image decides the kind of frames, so this guards the coordinates expected below: with
  // the wrong image they would fail for a reason that has nothing to do with the jobs.
  EXPECT_EQ(floating_frames_on(*world), !plain);
  world->executor = &edge_executor;
  return std::move(*world);
}

// Hands out one of two shared worlds with the police off. Only the player table, bubbles, grouping
// and notices are reset, so a test that changes anything else in the world would pass it on to the
// next. A second call for the same kind also empties the world an earlier reference points to.
MultisimWorld& quiet_world(bool plain) {
  static const auto build = [](bool one_frame) {
    WorldOptions options;
    options.police_on = false;
    return edge_world(one_frame, options);
  };
  // The first call builds both worlds, whichever kind it asks for; later calls only clear them.
  static MultisimWorld floating = build(false), single = build(true);
  MultisimWorld& world = plain ? single : floating;
  world.player_table.clear();
  world.bubble_map.clear();
  world.grouping.previous.clear();
  world.notices.clear();
  return world;
}

// Takes world metres, whatever the frame of the player's bubble. The tests that read
// player_table.at(player) rely on this call having made the entry.
void stand_at(MultisimWorld& world, std::uint32_t player, Vec3 at) {
  PlayerMotion motion;
  motion.position = at;
  set_player_state(world, player, motion, {0, 0});
}

// A bubble at `origin` holding a police record for each of `players`, who are grouped into it.
Bubble& bubble_of_players(MultisimWorld& world, std::uint32_t id, FrameOrigin origin,
                          std::initializer_list<std::uint32_t> players) {
  Bubble& bubble = world.bubble_map[id];
  bubble.origin_x = origin.x;
  bubble.origin_z = origin.z;
  for (const std::uint32_t player : players) {
    // No step runs in these tests to group the players, so the grouping is written by hand; it
    // leads the collection from a player to his bubble.
    world.grouping.previous[player] = id;
    bubble.police.emplace(player, new_player_police(true, true, game::police_seed(player), origin, sim::CarClips{}));
  }
  return bubble;
}

TEST(JobInputs, QueuedReportsAndHitsReachTheRecordInTheBubblesFrame) {
  MultisimWorld& world = quiet_world(false);
  stand_at(world, 1, {5000, 0, 7000});
  Bubble& bubble = bubble_of_players(world, 4, {4096, 6144}, {1});
  player_queue_event(world, 1, player_report::Offence{10, {5000, 2, 7000}});
  player_queue_event(world, 1, player_report::Shot{{5000.5f, 1.5f, 7001}, {0.6f, 0, 0.8f}});
  player_queue_item(world, 1, {9, 2, 25, {4100, 1, 6150}, {0, 0, -1}, 3});

  // One call does the whole move: it finds each player's bubble through the grouping, shifts the
  // queued places by that bubble's origin and empties the queues.
  collect_police_inputs(world);

  const PlayerPolice& record = bubble.police.at(1);
  ASSERT_EQ(record.reports.size(), 2u);
  // The origin is subtracted from x and z alone: 5000 - 4096 = 904 and 7000 - 6144 = 856, while
  // the height of 2 stays.
  EXPECT_EQ(record.reports[0], PlayerReport(player_report::Offence{10, {904, 2, 856}}));
  // A shot's place is shifted, but its direction is not, since frames differ by an offset and not
  // by a turn.
  EXPECT_EQ(record.reports[1], PlayerReport(player_report::Shot{{904.5f, 1.5f, 857}, {0.6f, 0, 0.8f}}));
  ASSERT_EQ(record.npc_hits.size(), 1u);
  EXPECT_EQ(record.npc_hits[0], (NpcHit{9, 2, 25, {4, 1, 6}, {0, 0, -1}, 3}));
  // Emptied queues keep the next collection from delivering the same report or hit twice.
  EXPECT_TRUE(world.player_table.at(1).reports.empty());
  EXPECT_TRUE(world.player_table.at(1).items.empty());
}

TEST(JobInputs, SummariesCopyWhatTheServerWroteAndQueuesWithoutARecordAreDropped) {
  const struct {
    const char* name;
    bool plain;
    std::function<void(MultisimWorld&)> check;
  } cases[] = {
      {"one frame: coordinates kept", true,
       [](MultisimWorld& w) {
         stand_at(w, 1, {5000, 0, 7000});
         Bubble& b = bubble_of_players(w, 4, {0, 0}, {1});
         player_queue_event(w, 1, player_report::Offence{10, {5000, 2, 7000}});
         player_queue_item(w, 1, {9, 2, 25, {4100, 1, 6150}, {0, 0, -1}, 3});
         collect_police_inputs(w);
         EXPECT_EQ(b.police.at(1).reports[0], PlayerReport(player_report::Offence{10, {5000, 2, 7000}}));
         EXPECT_EQ(b.police.at(1).npc_hits[0].from, (Vec3{4100, 1, 6150}));
       }},
      {"a player whose bubble holds no record for him", false,
       [](MultisimWorld& w) {
         stand_at(w, 1, {10, 0, 10});
         Bubble& b = bubble_of_players(w, 4, {0, 0}, {});
         // With an empty player list the helper writes no grouping, so the player is put in the
         // bubble here. That leaves the missing police record as the one reason his report has
         // nowhere to go.
         w.grouping.previous[1] = 4;
         player_queue_event(w, 1, player_report::Offence{10, {10, 0, 10}});
         collect_police_inputs(w);
         EXPECT_TRUE(w.player_table.at(1).reports.empty());
         EXPECT_TRUE(b.police.empty());
       }},
      {"a player without a bubble", false,
       [](MultisimWorld& w) {
         stand_at(w, 1, {10, 0, 10});
         // Bubble 8 is not in the map. The collection has to cope with a grouping that names a
         // bubble already removed.
         w.grouping.previous[1] = 8;  // gone
         player_queue_event(w, 1, player_report::Offence{10, {10, 0, 10}});
         player_queue_item(w, 1, {9, 2, 25, {1, 1, 1}, {0, 0, -1}, 3});
         const PoliceSummaries summaries = collect_police_inputs(w);
         EXPECT_TRUE(w.player_table.at(1).reports.empty());
         EXPECT_TRUE(w.player_table.at(1).items.empty());
         // Summaries come from the player table and not from the bubbles, so a player without a
         // bubble still gets one.
         EXPECT_TRUE(summaries.contains(1));
       }},
      {"summaries in ascending id with what the server wrote", false,
       [](MultisimWorld& w) {
         // Player 3 is added before player 1, so ascending order cannot come from the order of
         // insertion.
         stand_at(w, 3, {0, 0, 0});
         stand_at(w, 1, {0, 0, 0});
         WorldPlayer& p = w.player_table.at(3);
         p.car_model = "cfiesta";
         p.car_color = 7;
         p.weapon = 4;
         p.health = 35;
         p.foot_facing = {1, 0, 0};
         p.present = 0;
         p.foot_flag = 1;
         p.crouching = 1;
         p.zone_class = 2;
         const PoliceSummaries summaries = collect_police_inputs(w);
         ASSERT_EQ(summaries.size(), 2u);
         EXPECT_EQ(summaries.begin()->first, 1u);
         const PoliceSummary& s = summaries.at(3);
         EXPECT_EQ(s.car_model, "cfiesta");
         EXPECT_EQ(s.car_color, 7u);
         EXPECT_EQ(s.weapon, 4);
         EXPECT_EQ(s.health, 35);
         EXPECT_EQ(s.foot_facing, (Vec3{1, 0, 0}));
         EXPECT_EQ(s.present, 0);
         EXPECT_EQ(s.foot_flag, 1);
         EXPECT_EQ(s.crouching, 1);
         EXPECT_EQ(s.zone_class, 2);
         // A new record's fields are the defaults a player without a summary is read with.
         const PoliceSummary& fresh = summaries.at(1);
         const PoliceSummary defaults;
         EXPECT_EQ(fresh.car_model, defaults.car_model);
         EXPECT_EQ(fresh.health, defaults.health);
         EXPECT_EQ(fresh.foot_facing, defaults.foot_facing);
         EXPECT_EQ(fresh.present, defaults.present);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(quiet_world(c.plain));
  }
}

TEST(JobOutputs, NoticesReachTheWorldInWorldMetres) {
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "one frame" : "floating frames");
    MultisimWorld& world = quiet_world(plain);
    const FrameOrigin origin = plain ? FrameOrigin{} : FrameOrigin{-2048, 4096};
    // Player 5 is named before player 3, yet 3 is expected first: notices are gathered by
    // ascending bubble id, then by ascending player id, and keep their order within a record.
    // Player 1 comes last because his bubble is 7.
    Bubble& first = bubble_of_players(world, 2, origin, {5, 3});
    Bubble& second = bubble_of_players(world, 7, {}, {1});
    first.police.at(5).notices = {police_notice::PlacedCue{11, 12, {10.5f, 0, -3.25f}},
                                  police_notice::HeatChanged{50, 1}};
    first.police.at(3).notices = {police_notice::Cue{1, 2}};
    second.police.at(1).notices = {police_notice::Busted{}};

    collect_notices(world);

    // Going out, the origin is added: -2048 + 10.5 = -2037.5 and 4096 - 3.25 = 4092.75. With one
    // frame the origin is (0, 0) and the place is unchanged.
    const Vec3 place = plain ? Vec3{10.5f, 0, -3.25f} : Vec3{-2037.5f, 0, 4092.75f};
    const std::vector<WorldNotice> expected{{3, police_notice::Cue{1, 2}},
                                            {5, police_notice::PlacedCue{11, 12, place}},
                                            {5, police_notice::HeatChanged{50, 1}},
                                            {1, police_notice::Busted{}}};
    EXPECT_EQ(world.notices, expected);
    for (const auto& [id, record] : first.police) EXPECT_TRUE(record.notices.empty());
    EXPECT_TRUE(second.police.at(1).notices.empty());
  }
}

// A thread start that keeps the road-block loader instead of running it.
struct KeptLoader {
  // Jobs are only appended, so the first one held keeps index 0 whatever is started later. The
  // start captures this object, which therefore has to outlive the world using it.
  std::vector<std::function<void()>> jobs;
  ThreadStart start() {
    return [this](std::string_view, std::function<void()> job) -> core::Result<void> {
      jobs.push_back(std::move(job));
      return {};
    };
  }
};

TEST(JobInputs, TheRoadBlocksReachThePoliceFromTheStepThatReceivesThem) {
  KeptLoader loader;
  WorldOptions options;
  options.peds_on = false;
  MultisimWorld world = edge_world(true, options, loader.start());
  ASSERT_EQ(loader.jobs.size(), 1u);
  // The expected count is loaded directly from the same assets. It must not be zero, or a record
  // that received the list would look like one still waiting.
  const std::size_t sites = load_police_road_blocks(world.assets).size();
  ASSERT_GT(sites, 0u);
  stand_at(world, 1, {0, 0, 0});
  step_multisim_world(world, 1.0f / 30);
  test::finish_setups(world);  // the police record comes with the bubble's traffic

  for (int k = 0; k < 3; ++k) {
    step_multisim_world(world, 1.0f / 30);
    ASSERT_TRUE(std::holds_alternative<road_block_source::Loading>(world.road_blocks));
    const PlayerPolice& record = world.bubble_map.begin()->second.police.at(1);
    // The revision is optional: empty means no list has been received, which differs from revision
    // 0, the value expected once the loader's list is in.
    EXPECT_FALSE(record.road_block_revision);
    EXPECT_TRUE(record.state.road_block_sites.empty());
  }
  // Running the job does not change the record by itself; the step after it takes the list in and
  // passes it to the police.
  loader.jobs[0]();  // the list is sent
  step_multisim_world(world, 1.0f / 30);
  ASSERT_TRUE(std::holds_alternative<road_block_source::Ready>(world.road_blocks));
  const PlayerPolice& record = world.bubble_map.begin()->second.police.at(1);
  EXPECT_EQ(record.road_block_revision, 0u);
  EXPECT_EQ(record.state.road_block_sites.size(), sites);
  EXPECT_FALSE(world.bubble_map.begin()->second.road_block_cache);  // one frame: the loader's list
}

TEST(JobInputs, WithFloatingFramesThePoliceGetTheirStreamsRoadBlocksGatheredOncePerRevision) {
  WorldOptions options;
  options.peds_on = false;
  options.load_at_once = true;
  MultisimWorld world = edge_world(false, options);
  // With floating frames the world-wide loader is off, and each bubble's blocks come from its
  // frame's stream instead.
  EXPECT_TRUE(std::holds_alternative<road_block_source::Off>(world.road_blocks));
  stand_at(world, 1, {0, 0, 0});
  step_multisim_world(world, 1.0f / 30);
  const Bubble& bubble = world.bubble_map.begin()->second;
  ASSERT_TRUE(bubble.road_block_cache);
  ASSERT_EQ(world.streams.size(), 1u);
  const sim::StreamedWorld& stream = world.streams[0].world;
  EXPECT_EQ(bubble.road_block_cache->revision, stream.generation);
  std::size_t in_stream = 0;
  // A tile has at most one road-block entry, so has_value() adds 0 or 1 and the sum is the number
  // of entries the gathered list must have.
  for (const auto& [group, tiles] : stream.loaded)
    for (const auto& tile : tiles) in_stream += tile.road_blocks.has_value();
  ASSERT_GT(in_stream, 0u);
  EXPECT_EQ(bubble.road_block_cache->list->size(), in_stream);
  const PlayerPolice& record = bubble.police.at(1);
  EXPECT_EQ(record.road_block_revision, stream.generation);
  EXPECT_EQ(record.state.road_block_sites.size(), in_stream);

  // The same revision keeps the list gathered; another gathers it again.
  std::optional<RoadBlockCache> cache = bubble.road_block_cache;
  // The address is compared because a list gathered again from the same stream has the same size,
  // so size alone could not tell reuse from new work.
  const RoadBlockList* list = cache->list.get();
  EXPECT_EQ(frame_road_blocks(cache, stream).list.get(), list);
  // The cached revision is set ahead of the stream's, not behind it: any difference has to cause a
  // new gathering, which then takes the stream's own generation as its revision.
  cache->revision = stream.generation + 1;
  const RoadBlockCache& again = frame_road_blocks(cache, stream);
  EXPECT_NE(again.list.get(), list);
  EXPECT_EQ(again.revision, stream.generation);
  EXPECT_EQ(again.list->size(), in_stream);
}

}  // namespace
}  // namespace brenvik::multisim
