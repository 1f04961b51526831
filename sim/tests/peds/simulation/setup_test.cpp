// The set-up of a bubble's pedestrians from the sample disc and from crafted discs: the rigs and
// their lines, a missing civilian grid, a generic actor without its mesh, an unreadable network,
// the seed, the switches and the shared footway graph.
#include <gtest/gtest.h>

#include <regex>

#include "brenvik/sim/peds/ped_rig.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "peds/simulation/peds_fixtures.hpp"

namespace brenvik::sim {
namespace {

// Checks what ped_population_setup returns and logs as the disc, the given footways and the
// environment vary. Cases that need a changed disc edit a PedsDisc, open it into a temporary
// directory and pass the resulting file system to set_up. The CaptureSink is made before the
// set-up runs, so that the set-up's lines land in it. Results are then read from the returned
// PedSim and from those lines. Seed parsing and the gait line are also tested by direct calls that
// need no disc.
core::Result<PedSim> set_up(const assets::AssetFs& fs, std::shared_ptr<const game::FootwayGraph> footways = nullptr) {
  return ped_population_setup(fs, {}, std::move(footways));
}

TEST(PedSetup, TheSampleDiscGivesBothRigsTheirLinesAndAFreshWorld) {
  core::log::CaptureSink sink;
  auto sim = set_up(test::sample_fs());
  ASSERT_TRUE(sim) << sim.error().full();
  ASSERT_TRUE(sim->clips);
  EXPECT_FALSE(sim->clips->male.walks.empty());
  EXPECT_FALSE(sim->clips->female.walks.empty());
  // One set of car clips serves both rigs, so the male rig's track count below stands for both.
  EXPECT_EQ(sim->clips->male.car_clips, sim->clips->female.car_clips);
  EXPECT_EQ(sim->peds.clips.size(), sim->clips->male.car_clips->tracks.size());
  EXPECT_FALSE(sim->peds.clips.empty());
  EXPECT_TRUE(sim->peds.population.civilian_grid);
  EXPECT_GT(sim->peds.footways->lanes.size(), 0u);
  EXPECT_TRUE(sim->ragdoll_world.active_ragdolls.empty());
  EXPECT_EQ(sim->ragdoll_world.max_ragdolls, 12u);
  // These three are filled by ticks, so a set-up must hand them over empty.
  EXPECT_TRUE(sim->events.empty() && sim->model_ready.empty() && sim->requested_actors.empty());
  // The pattern wants at least one speed with two decimals. A rig whose clips all stand still logs
  // an empty speed list and would not match.
  const std::regex gait(R"(peds: (male|female) clips: \d+ walks, \d+ idles, gait speeds \d+\.\d\d( / \d+\.\d\d)* m/s)");
  EXPECT_EQ(std::ranges::count_if(sink.texts(), [&](const std::string& t) { return std::regex_match(t, gait); }), 2);
  EXPECT_EQ(test::count_starting(sink, "peds: male clips: "), 1u);
  EXPECT_EQ(test::count_starting(sink, "peds: female clips: "), 1u);
  const std::regex lanes(R"(peds: (\d+) pavement lanes in \d+ ms)");
  std::smatch m;
  // The lines are kept in a local because m holds iterators into the matched string and line
  // points into this vector, and both are read below.
  const auto texts = sink.texts();
  const auto line = std::ranges::find_if(texts, [&](const std::string& t) { return std::regex_match(t, m, lanes); });
  ASSERT_NE(line, texts.end());
  std::regex_match(*line, m, lanes);
  // The logged number has to be the size of the graph that the pedestrians really got, not merely
  // some number.
  EXPECT_EQ(std::stoul(m[1]), sim->peds.footways->lanes.size());
  EXPECT_EQ(test::count_starting(sink, "peds: clips unavailable"), 0u);
}

TEST(PedSetup, WithoutACivilianGridOneWarningAndSuccess) {
  testkit::TempDir dir;
  test::PedsDisc disc;
  disc.remove("cast/civiliangrid.txt");
  const assets::AssetFs fs = disc.open(dir);
  core::log::CaptureSink sink;
  auto sim = set_up(fs);
  ASSERT_TRUE(sim) << sim.error().full();
  // The set-up succeeds with the grid left empty, so code that uses civilian_grid has to test it
  // first.
  EXPECT_FALSE(sim->peds.population.civilian_grid);
  EXPECT_TRUE(sim->clips);
  EXPECT_EQ(test::count_starting(sink, "peds: no civilian grid: "), 1u);
  std::size_t warnings = 0;
  // The comparison adds 0 or 1 for each record. Counting all warnings of the target, not just the
  // expected line, shows that the missing grid sets off no second one.
  for (const auto& r : sink.records()) warnings += r.level == core::log::Level::warn && r.target == "brenvik_sim::peds";
  EXPECT_EQ(warnings, 1u);
}

TEST(PedSetup, AFemaleActorWithoutItsMeshDropsBothRigs) {
  testkit::TempDir dir;
  test::PedsDisc disc;
  // The female path gets the male archive, which can be read but lacks the female mesh. The
  // warning therefore names the mesh and not a read error.
  disc.set("cast/genericfemale.bnt", test::sample_file("cast/genericmale.bnt"));
  const assets::AssetFs fs = disc.open(dir);
  core::log::CaptureSink sink;
  auto sim = set_up(fs);
  ASSERT_TRUE(sim) << sim.error().full();
  EXPECT_FALSE(sim->clips);
  EXPECT_TRUE(sim->peds.clips.empty());
  EXPECT_TRUE(sink.contains("peds: clips unavailable: GENERICFEMALE_BODY_HI in cast/genericfemale.bnt"));
  // The male archive is intact, yet its line is missing too: the rigs are kept as a pair or not at
  // all.
  EXPECT_EQ(test::count_starting(sink, "peds: male clips"), 0u);
}

TEST(PedSetup, EachBrokenClipSourceLeavesNoClipsWithItsCause) {
  // For a removed file the expected warning is just the common prefix; for junk contents it also
  // names the source that could not be read.
  struct Case {
    const char* path;
    std::string contents;  // empty: the file is removed
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"cast/mocap.bin", "", "peds: clips unavailable: "},
      {"animation/global/blockdb.bin", "junk", "peds: clips unavailable: blockdb.bin: "},
      {"cast/genericmale.bnt", "junk", "peds: clips unavailable: cast/genericmale.bnt: "},
      {"cast/genericfemale.bnt", "", "peds: clips unavailable: "},
  };
  // Each case opens its own disc in its own directory, so one broken source is tested at a time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testkit::TempDir dir;
    test::PedsDisc disc;
    if (c.contents.empty())
      disc.remove(c.path);
    else
      disc.set(c.path, c.contents);
    const assets::AssetFs fs = disc.open(dir);
    core::log::CaptureSink sink;
    auto sim = set_up(fs);
    ASSERT_TRUE(sim) << sim.error().full();
    EXPECT_FALSE(sim->clips);
    EXPECT_EQ(test::count_starting(sink, c.warning), 1u);
  }
}

TEST(PedSetup, AnUnreadableNetworkFailsOnlyWhenNoGraphIsGiven) {
  testkit::TempDir dir;
  test::PedsDisc disc;
  disc.remove("traffic/trafficnetwork.dat");
  const assets::AssetFs fs = disc.open(dir);
  // Without a given graph the set-up has to build one from the network, and fails. The same disc
  // succeeds below because a given graph takes the network's place.
  EXPECT_FALSE(set_up(fs));
  auto given = std::make_shared<const game::FootwayGraph>();
  auto sim = set_up(fs, given);
  ASSERT_TRUE(sim) << sim.error().full();
  EXPECT_EQ(sim->peds.footways, given);
  // A further holder, such as a cache that also kept the given graph, would make this 3.
  EXPECT_EQ(given.use_count(), 2);  // the caller's and the pedestrians'
}

TEST(PedSetup, TwoSetUpsShareOnePairOfRigs) {
  testkit::TempDir dir;
  const assets::AssetFs fs = test::PedsDisc().open(dir);
  auto a = set_up(fs);
  auto b = set_up(fs);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->clips);
  // Addresses are compared, so two equal pairs of rigs built separately would fail here.
  EXPECT_EQ(a->clips.get(), b->clips.get());
  // Each fills its own table of the car clips it changes from the one pair of rigs.
  ASSERT_TRUE(a->clips->male.car_clips);
  EXPECT_EQ(a->peds.clips.size(), a->clips->male.car_clips->tracks.size());
  EXPECT_EQ(b->peds.clips.size(), a->peds.clips.size());
}

TEST(PedSetup, TwoSetUpsWithoutARegionShareOneFootwayGraph) {
  testkit::TempDir dir;
  const assets::AssetFs fs = test::PedsDisc().open(dir);
  auto a = set_up(fs);
  auto b = set_up(fs);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->peds.footways.get(), b->peds.footways.get());
  // The sharing goes through the file system's memo: the slot for this type and key holds the very
  // graph both set-ups received. A change of the key in the set-up has to be made here too.
  auto cached = fs.memo->slot(typeid(game::FootwayGraph), "peds/footway")->get<game::FootwayGraph>();
  EXPECT_EQ(cached.get(), a->peds.footways.get());
}

TEST(PedSeed, DigitsWithOneLeadingPlusThatFitAreTheSeed) {
  struct Case {
    std::optional<std::string_view> text;
    std::uint64_t seed;
  };
  // 48879 is the fallback for text that is unset, empty or not a plain number.
  // 18446744073709551615 is the largest 64-bit value and still counts; one more overflows and
  // gives the fallback. Zero is a seed like others, not a sign for missing.
  for (const Case& c : {Case{"42", 42}, Case{"+42", 42}, Case{"0", 0}, Case{"-1", 48879}, Case{" 42", 48879},
                        Case{"4 2", 48879}, Case{"", 48879}, Case{"+", 48879}, Case{"-", 48879},
                        Case{"++42", 48879}, Case{"18446744073709551615", 18446744073709551615ull},
                        Case{"18446744073709551616", 48879}, Case{std::nullopt, 48879}}) {
    SCOPED_TRACE(c.text ? std::string(*c.text) : "unset");
    EXPECT_EQ(parse_peds_seed(c.text), c.seed);
  }
}

TEST(PedSeed, TheEnvironmentSeedReachesThePedestrianState) {
  testkit::TempDir dir;
  const assets::AssetFs fs = test::PedsDisc().open(dir);
  for (const auto& [value, seed] : std::vector<std::pair<const char*, std::uint64_t>>{
           {"42", 42}, {"+42", 42}, {"0", 0}, {"-1", 48879}, {"18446744073709551616", 48879}, {nullptr, 48879}}) {
    SCOPED_TRACE(value ? value : "unset");
    // The variable has to be set before set_up, which reads it anew on each call.
    test::ScopedEnv env("BRENVIK_PEDS_SEED", value);
    auto sim = set_up(fs);
    ASSERT_TRUE(sim);
    // Equality with a freshly seeded generator also shows that the set-up draws no number from it.
    EXPECT_EQ(sim->peds.rng.state, core::XorShift64Star::seeded(seed).state);
  }
}

TEST(PedSwitches, AVariableCountsWhenPresentWhateverItsValue) {
  testkit::TempDir dir;
  const assets::AssetFs fs = test::PedsDisc().open(dir);
  struct Case {
    const char* profile;
    const char* debug;
  };
  for (const Case& c : {Case{nullptr, nullptr}, Case{"", nullptr}, Case{"0", nullptr}, Case{nullptr, ""},
                        Case{nullptr, "false"}, Case{"1", "1"}}) {
    test::ScopedEnv profile("BRENVIK_PROFILE", c.profile);
    test::ScopedEnv debug("BRENVIK_PEDS_DEBUG", c.debug);
    auto sim = set_up(fs);
    ASSERT_TRUE(sim);
    // A null entry stands for an unset variable, so the pointer alone gives the expected switch:
    // an empty text, "0" and "false" turn it on just as "1" does.
    EXPECT_EQ(sim->profile, c.profile != nullptr);
    EXPECT_EQ(sim->debug, c.debug != nullptr);
  }
}

TEST(PedSetup, AGaitListWithoutAMovingClipIsEmpty) {
  core::log::CaptureSink sink;
  PedRig rig;
  // The clips count towards "2 walks" although they add no speed, so the first line has two spaces
  // where the speeds would be.
  rig.walks.resize(2);  // neither moves
  rig.idles[0].resize(3);
  rig.idles[1].resize(5);  // not standing idles
  log_rig_clips("male", rig);
  rig.run_clip = LocomotionClip{};
  rig.run_clip->moves = true;
  rig.run_clip->travel = 3;
  rig.run_clip->clip.frames = 31;
  // Without looping, 31 frames span 30 steps: 30 / 30 = 1 s, and a travel of 3 gives 3.00 m/s.
  rig.run_clip->clip.fps = 30;  // one second, not looping
  log_rig_clips("female", rig);
  // A looping clip also counts the step from the last frame back to the first: 31 / 30 = 1.033 s,
  // and 3 / 1.033 = 2.90 m/s.
  rig.run_clip->clip.flags = 1;  // looping: 31 frames at 30 per second
  rig.walks[0].moves = true;
  rig.walks[0].travel = 1.5f;
  rig.walks[0].clip.frames = 30;
  // A rate of 0 is raised to 1, which avoids a division by zero. The clip then lasts about half a
  // minute, and 1.5 over that is 0.05 m/s.
  rig.walks[0].clip.fps = 0;  // at least one a second
  log_rig_clips("male", rig);
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{"peds: male clips: 2 walks, 3 idles, gait speeds  m/s",
                                                    "peds: female clips: 2 walks, 3 idles, gait speeds 3.00 m/s",
                                                    "peds: male clips: 2 walks, 3 idles, gait speeds 0.05 / 2.90 m/s"}));
}

}  // namespace
}  // namespace brenvik::sim
