/*
 * Checks what sim_traffic_setup builds from a disc and from the environment before the first tick.
 * Most tests write a small crafted disc into a temporary directory, change one of its files, open
 * it and compare the resulting simulation with values worked out separately. The helpers behind
 * the set-up, which parse the seed, match car file names, list the disc's models and fill the grid
 * of car names, are also tested directly. The seed links several tests: expected_draws replays the
 * generator, so the grid has to draw in exactly the same order.
 */
#include "brenvik/sim/traffic/traffic_sim.hpp"

#include <gtest/gtest.h>

#include <set>

#include "brenvik/assets/bicycle/bicycle_model.hpp"
#include "brenvik/assets/traffic/car_grid.hpp"
#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"
#include "traffic_fixtures.hpp"

namespace brenvik::sim {
namespace {

using test::CraftedDisc;
using test::ScopedEnv;

// Passing no graph selects the one shared for the whole network, and a given graph is used as it
// is.
core::Result<TrafficSim> set_up(const assets::AssetFs& fs,
                                std::shared_ptr<const game::traffic::RoadGraph> graph = nullptr) {
  return sim_traffic_setup(fs, {}, 600.0f, std::move(graph));
}

TEST(TrafficSetup, TheSampleDiscGivesItsParkedCarsGraphAndTable) {
  auto sim = set_up(test::sample_fs());
  ASSERT_TRUE(sim) << sim.error().full();
  ASSERT_EQ(sim->parked_cars.size(), 4u);
  const ParkedCar& first = sim->parked_cars[0];
  EXPECT_EQ(first.model, "hatch01");
  EXPECT_EQ(first.state, parked_waiting);
  EXPECT_EQ(first.position, (Vec3{-50.0f, 0.0f, -94.0f}));
  EXPECT_EQ(first.entity, 101u);
  EXPECT_FLOAT_EQ(sim->parked_cars[1].heading, 3.14159f);
  EXPECT_EQ(sim->cars_csv->size(), 8u);  // five civil models, the taxi, two police cars
  // A new simulation has asked for no models and holds no events. Its parked timer is at zero, so
  // the first tick already makes a pass over the parked cars.
  EXPECT_TRUE(sim->requested_models.empty());
  EXPECT_TRUE(sim->events.empty());
  EXPECT_EQ(sim->models_added, 0u);
  EXPECT_EQ(sim->parked_timer, 0.0f);
  ASSERT_TRUE(sim->traffic.road_graph);
  EXPECT_FALSE(sim->traffic.road_graph->segments.empty());
  ASSERT_TRUE(sim->traffic.car_grid);
  // Cells (17..18, 8..9) of the sample grid name the centre cluster (taxi01 and the city's), the
  // others the city cluster (hatch01, saloon01 and the work cluster's van01 and bus01).
  const auto& cells = sim->traffic.car_grid->cells;
  // The table has a fixed size of 44 rows by 72 columns, stored row by row, which makes 3168
  // entries.
  ASSERT_EQ(cells.size(), 3168u);
  const std::set<std::string> city = {"hatch01", "saloon01", "van01", "bus01"};
  for (int r = 0; r < 44; ++r)
    for (int c = 0; c < 72; ++c) {
      const auto& cell = cells[r * 72 + c];
      ASSERT_TRUE(cell);
      // A grid cell covers two table entries in each direction, so the halved indices give the
      // cell. Cells 17 and 18 are columns 34 to 37, and cells 8 and 9 are rows 16 to 19. Names are
      // drawn at random, so taxi01 is allowed there but not required.
      const bool centre = (c / 2 == 17 || c / 2 == 18) && (r / 2 == 8 || r / 2 == 9);
      EXPECT_TRUE(city.contains(*cell) || (centre && *cell == "taxi01")) << r << ", " << c << ": " << *cell;
    }
}

TEST(TrafficSetup, TwoSetUpsShareTheWholeNetworkGraphAndAGivenGraphIsUsed) {
  testkit::TempDir dir;
  const assets::AssetFs fs = CraftedDisc().open(dir);
  auto a = set_up(fs), b = set_up(fs);
  ASSERT_TRUE(a) << a.error().full();
  ASSERT_TRUE(b);
  EXPECT_EQ(a->traffic.road_graph.get(), b->traffic.road_graph.get());
  EXPECT_EQ(a->traffic.road_graph.get(), game::traffic::memo_road_graph(fs)->get());
  // Any graph other than the shared one will do, as only the identity of the pointer is compared.
  auto region = std::make_shared<const game::traffic::RoadGraph>(
      game::traffic::build_road_graph(testkit::world::read_network(testkit::world::street_grid({}))));
  auto c = set_up(fs, region);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->traffic.road_graph.get(), region.get());
  // Same seed, disc and mods: the same car names in every bubble.
  EXPECT_EQ(a->traffic.car_grid->cells, b->traffic.car_grid->cells);
  // The third set-up runs on another graph and still gets the same names, so the grid does not
  // depend on the road graph.
  EXPECT_EQ(a->traffic.car_grid->cells, c->traffic.car_grid->cells);
}

TEST(TrafficSetup, EachFailureIsReturnedAsItCame) {
  struct Case {
    const char* name;
    std::function<void(CraftedDisc&)> change;
    // May be null, as may the message, and then that comparison is skipped and the case merely has
    // to fail.
    std::function<core::Result<void>(const assets::AssetFs&)> expected;  // the loader's own failure
    const char* message;
  };
  // This helper and the next dereference the read result unchecked, so they suit only cases where
  // the file is still on the disc. The case that removes the car grid has no expected function.
  auto grid_error = [](const assets::AssetFs& fs) -> core::Result<void> {
    auto parsed = assets::parse_cargrid(*assets::read_patched_file(fs, "cars/grid/cargrid.txt"));
    if (!parsed) return std::unexpected(parsed.error());
    return {};
  };
  auto table_error = [](const assets::AssetFs& fs) -> core::Result<void> {
    auto parsed = assets::parse_cars_csv(*assets::read_patched_file(fs, "cars/cars.csv"));
    if (!parsed) return std::unexpected(parsed.error());
    return {};
  };
  auto network_error = [](const assets::AssetFs& fs) -> core::Result<void> {
    auto network = assets::memo_traffic_network(fs);
    if (!network) return std::unexpected(network.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"no traffic network", [](CraftedDisc& d) { d.remove("traffic/trafficnetwork.dat"); }, network_error, nullptr},
      {"no car grid", [](CraftedDisc& d) { d.remove("cars/grid/cargrid.txt"); }, nullptr, nullptr},
      {"car grid without a size", [](CraftedDisc& d) { d.set("cars/grid/cargrid.txt", " "); }, grid_error,
       "cargrid: no size"},
      {"car grid cut short", [](CraftedDisc& d) { d.set("cars/grid/cargrid.txt", "4,3\n1,0\n1,0"); }, grid_error,
       "cargrid: grid truncated"},
      {"empty car table", [](CraftedDisc& d) { d.set("cars/cars.csv", ""); }, table_error, "cars.csv: empty"},
      {"car table without its header", [](CraftedDisc& d) { d.set("cars/cars.csv", "NAME,FILE\r\n"); }, table_error,
       "cars.csv: unexpected header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedDisc disc;
    c.change(disc);
    testkit::TempDir dir;
    const assets::AssetFs fs = disc.open(dir);
    auto sim = set_up(fs);
    ASSERT_FALSE(sim);
    if (c.message) {
      EXPECT_EQ(sim.error().full(), c.message);
    }
    if (c.expected) {
      // The loader runs on a second copy of the same changed disc, opened in its own directory,
      // apart from the file system the set-up has used.
      testkit::TempDir again;
      const auto fresh = disc.open(again);
      EXPECT_EQ(sim.error(), c.expected(fresh).error());
    }
  }
}

TEST(TrafficSetup, WithoutCarClustersItWarnsOnceAndParksNothing) {
  CraftedDisc disc;
  disc.remove("traffic/carclusters.bin");
  testkit::TempDir dir;
  const auto fs = disc.open(dir);
  // The sink has to exist before the set-up runs, since the warning is logged during it.
  core::log::CaptureSink sink;
  auto sim = set_up(fs);
  ASSERT_TRUE(sim) << sim.error().full();
  EXPECT_TRUE(sim->parked_cars.empty());
  std::size_t warnings = 0;
  // Other log records are allowed. Counted are those with the traffic target that begin with the
  // file's path, and there must be exactly one.
  for (const auto& record : sink.records())
    if (record.target == "brenvik_sim::traffic" && record.text.starts_with("traffic/carclusters.bin: ")) {
      ++warnings;
      EXPECT_EQ(record.level, core::log::Level::warn);
    }
  EXPECT_EQ(warnings, 1u);
}

TEST(TrafficSetup, ParkedCarsKeepRecordsTheCarTableNamesWithoutRegardToCase) {
  using namespace testkit::world;
  CraftedDisc disc;
  // The second value is the file name, the one that records are matched against. HATCH therefore
  // accepts the record hatch, while bus has no row and is dropped.
  disc.set("cars/cars.csv", cars_csv({car_row("Hatch", "HATCH"), car_row("Van", "van")}));
  disc.set("traffic/carclusters.bin",
           test::text_of(carclusters_versioned({{"hatch", 1, 1000, 0, 2000, 0, 0.5f, 0, 11},
                                          {"bus", 2, 0, 0, 0, 0, 0, 0, 12},
                                          {"van", 3, -3000, 100, 500, 0, 1.0f, 0, 13}},
                                         Payload::plain)));
  testkit::TempDir dir;
  const auto fs = disc.open(dir);
  auto sim = set_up(fs);
  ASSERT_TRUE(sim) << sim.error().full();
  ASSERT_EQ(sim->parked_cars.size(), 2u);
  // The car keeps the spelling of its record, not that of the table. The remaining cars stay in
  // record order, and positions go from centimetres to metres, so 1000, 0, 2000 becomes 10, 0, 20.
  EXPECT_EQ(sim->parked_cars[0].model, "hatch");
  EXPECT_EQ(sim->parked_cars[0].position, (Vec3{10, 0, 20}));
  EXPECT_EQ(sim->parked_cars[0].heading, 0.5f);
  EXPECT_EQ(sim->parked_cars[1].model, "van");
  EXPECT_EQ(sim->parked_cars[1].position, (Vec3{-30, 1, 5}));
  EXPECT_EQ(sim->parked_cars[1].entity, 13u);
}

TEST(CarFileNames, MatchTheTablesFileNamesWithOnlyAsciiLettersFolded) {
  // The bytes c3 a9 are a lower-case e with an acute accent in UTF-8, and c3 89 is its capital.
  // Folding leaves such bytes alone, so CAF matches caf but the two accented letters stay
  // different.
  const assets::CarTable rows = test::rows_of({"Hatch01", "VAN", "caf\xc3\xa9", ""});
  const CarFileNames names(rows);
  struct Case {
    std::string_view name;
    bool found;
  };
  // The whole name has to match: a prefix such as hatch or a trailing space is not enough. The
  // empty name is found because the table has a row with an empty file name.
  for (const Case& c : {Case{"hatch01", true}, Case{"HATCH01", true}, Case{"van", true}, Case{"caf\xc3\xa9", true},
                        Case{"CAF\xc3\xa9", true}, Case{"caf\xc3\x89", false}, Case{"", true}, Case{"hatch", false},
                        Case{"hatch01 ", false}, Case{"bus", false}}) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(names.contains(c.name), c.found);
  }
  // With no rows there is no empty file name either, so even the empty name is missing.
  EXPECT_FALSE(CarFileNames({}).contains(""));
}

TEST(TrafficSeed, OnlyDigitsWithOneLeadingPlusThatFitAreASeed) {
  struct Case {
    std::optional<std::string_view> text;
    std::uint64_t seed;
  };
  // The largest accepted value is 2^64 - 1. One more does not wrap round to 0 but falls back to
  // 24301, as do signs without digits, a second plus and spaces on either side. Zero is a seed
  // like others, not a sign that none was given.
  const std::vector<Case> cases = {
      {std::nullopt, 24301}, {"", 24301},   {"-5", 24301},  {"+", 24301},  {"-", 24301},
      {" 7", 24301},         {"7 ", 24301}, {"++7", 24301}, {"7x", 24301}, {"18446744073709551616", 24301},
      {"+7", 7},             {"7", 7},      {"0", 0},       {"18446744073709551615", 18446744073709551615ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? std::string(*c.text) : "unset");
    EXPECT_EQ(parse_traffic_seed(c.text), c.seed);
  }
}

// The names the crafted disc's grid draws from, and the picks a generator of the seed makes.
std::vector<std::string> expected_draws(std::uint64_t seed, std::size_t count) {
  // The order matters as much as the names, because the generator yields an index into this list.
  // It has to equal the order in which the grid keeps the cluster's usable models.
  const std::vector<std::string> kept = {"hatch", "van"};
  core::XorShift64Star rng = core::XorShift64Star::seeded(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(kept[rng.index_below(2)]);
  return out;
}

TEST(TrafficSeed, TheEnvironmentSeedReachesTheStateAndTheGrid) {
  struct Case {
    const char* value;
    std::uint64_t seed;
  };
  // A null value stands for an unset variable, and the last case is a byte that is not valid
  // UTF-8. Both end at the default seed.
  const std::vector<Case> cases = {{nullptr, 24301}, {"", 24301}, {"-5", 24301}, {"+", 24301},
                                   {" 7", 24301},    {"18446744073709551616", 24301}, {"+7", 7}, {"0", 0},
                                   {"\xff", 24301}};
  testkit::TempDir dir;
  const auto fs = CraftedDisc().open(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    // Lives until the end of the loop body, so the variable holds its value while the set-up reads
    // it.
    ScopedEnv env("BRENVIK_TRAFFIC_SEED", c.value);
    auto sim = set_up(fs);
    ASSERT_TRUE(sim) << sim.error().full();
    // 8 x 6 entries of the 4 x 3 grid, row by row.
    const auto draws = expected_draws(c.seed, 48);
    // The draws are packed, but the table is 72 entries wide. Entry 8 of the draws, for instance,
    // belongs to row 1, column 0, at index 72.
    std::size_t next = 0;
    for (int r = 0; r < 6; ++r)
      for (int col = 0; col < 8; ++col) ASSERT_EQ(sim->traffic.car_grid->cells[r * 72 + col], draws[next++]);
    // The traffic's own generator still has its starting state after the grid's 48 draws. The grid
    // therefore draws from a separate generator of the same seed, and a change in grid size leaves
    // the traffic's random choices alone.
    const auto fresh = game::traffic::new_traffic_state({}, sim->traffic.road_graph, std::nullopt, 600, c.seed);
    EXPECT_EQ(sim->traffic.rng.state, fresh.rng.state);
  }
  // Seed 0 starts the grid's generator as seed 1 does: state 0x9E3779B97F4A7C15 with bit 0 set.
  EXPECT_EQ(core::XorShift64Star::seeded(0).state, 0x9E3779B97F4A7C15ull | 1);
}

assets::CarGrid parsed_grid(const testkit::world::CarGridSpec& spec) {
  const std::string text = testkit::world::cargrid_text(spec);
  // The span only views the text's bytes, so the string has to stay alive through the parse. The
  // check below is an EXPECT because gtest's ASSERT macros return without a value and cannot stand
  // in a function that returns one.
  auto grid = assets::parse_cargrid(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_TRUE(grid) << grid.error().full();
  return std::move(*grid);
}

TEST(GridModels, AGridNarrowerAndLowerThanTheTableLeavesTheRestEmptyWithoutDrawing) {
  testkit::world::CarGridSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.cells.assign(6, {1, 0});
  spec.clusters = {{1, "town", {"hatch", "van"}}};
  const assets::CarTable rows = test::rows_of({"hatch", "VAN"});
  const auto table = grid_models(parsed_grid(spec), {"hatch", "van"}, rows, 99);
  // The 3 by 2 grid fills 6 columns and 4 rows of the table, which takes 24 draws.
  const auto draws = expected_draws(99, 24);
  std::size_t next = 0;
  for (int r = 0; r < 44; ++r)
    for (int c = 0; c < 72; ++c) {
      SCOPED_TRACE(testing::Message() << r << ", " << c);
      // Entries beyond column 5 lie between the last draw of one row and the first of the next. If
      // they used up a draw, every later row would disagree with the sequence.
      if (r < 4 && c < 6)
        ASSERT_EQ(table.cells[r * 72 + c], draws[next++]);
      else
        ASSERT_FALSE(table.cells[r * 72 + c]);
    }
}

TEST(GridModels, ClustersWhoseModelsAreMissingFromTheTableOrTheDiscDrawNothing) {
  testkit::world::CarGridSpec spec;
  spec.width = 2;
  spec.height = 1;
  spec.cells = {{1, 0}, {2, 0}};
  // Cluster 1: only off the disc or out of the table; cluster 2 follows a reference to 3.
  spec.clusters = {{1, "gone", {"ghost", "nofile"}}, {2, "town", {"3"}}, {3, "work", {"van"}}};
  // A model needs both a table row and a file on the disc. The table has ghost but the disc does
  // not, and for nofile it is the other way round, so cluster 1 has nothing to draw.
  const assets::CarTable rows = test::rows_of({"ghost", "van"});
  const auto table = grid_models(parsed_grid(spec), {"nofile", "van"}, rows, 5);
  // The two cells cover four columns and two rows: columns 0 and 1 belong to cluster 1, columns 2
  // and 3 to cluster 2. With van as the sole candidate, the seed has no influence on the result.
  for (int r = 0; r < 2; ++r) {
    EXPECT_FALSE(table.cells[r * 72 + 0]);
    EXPECT_FALSE(table.cells[r * 72 + 1]);
    EXPECT_EQ(table.cells[r * 72 + 2], "van");
    EXPECT_EQ(table.cells[r * 72 + 3], "van");
  }
}

TEST(DiscCarModelNames, ThePathCarsDotBntAloneGivesTheEmptyName) {
  CraftedDisc disc;
  // A name is what remains of the path between the cars/ prefix and the .bnt suffix. This path
  // leaves the empty string and the next one leaves grid/x. Of the other two, carsx.bnt lacks the
  // prefix and cars/bnt lacks the suffix.
  disc.set("cars/.bnt", "x");
  disc.set("cars/grid/x.bnt", "x");
  disc.set("carsx.bnt", "x");
  disc.set("cars/bnt", "x");
  testkit::TempDir dir;
  const auto names = disc_car_model_names(disc.open(dir));
  EXPECT_EQ(names, (std::unordered_set<std::string>{"", "hatch", "van", "grid/x"}));
}

TEST(TrafficSwitches, AreSetByPresenceAlone) {
  struct Case {
    const char *profile, *autodrive, *debug;
    bool want_profile, want_debug;
  };
  // Even an empty value, 0 or no turns a switch on. The profile flag has two sources, and either
  // variable is enough to set it.
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, false, false}, {"", nullptr, nullptr, true, false},
      {"0", nullptr, nullptr, true, false},      {nullptr, "1", nullptr, true, false},
      {nullptr, "", "", true, true},             {nullptr, nullptr, "no", false, true},
  };
  testkit::TempDir dir;
  const auto fs = CraftedDisc().open(dir);
  for (const Case& c : cases) {
    // All three variables are set or cleared for each case, so values inherited from the
    // surrounding environment cannot decide the outcome.
    ScopedEnv profile("BRENVIK_PROFILE", c.profile), autodrive("BRENVIK_AUTODRIVE", c.autodrive),
        debug("BRENVIK_TRAFFIC_DEBUG", c.debug);
    auto sim = set_up(fs);
    ASSERT_TRUE(sim);
    EXPECT_EQ(sim->profile, c.want_profile);
    EXPECT_EQ(sim->debug, c.want_debug);
  }
}

TEST(TrafficSetup, LogsItsSizesAndTime) {
  testkit::TempDir dir;
  const auto fs = CraftedDisc().open(dir);
  core::log::CaptureSink sink;
  // The clock stands still unless it is advanced, which makes the logged time exactly 0 ms. The
  // report timer starts from the same clock, so the first report is due a full interval after the
  // set-up.
  testkit::sim::ManualClock clock;
  auto sim = sim_traffic_setup(fs, {}, 600, nullptr, clock);
  ASSERT_TRUE(sim);
  const std::string line = fmt::format("traffic: {} lane and junction segments, 3 cars.csv rows in 0 ms",
                                       sim->traffic.road_graph->segments.size());
  EXPECT_TRUE(sink.contains(line)) << line;
  EXPECT_EQ(sim->report_timer, clock.now());
}

TEST(TrafficSetup, RidersOfTheModsFileFillTheRiderSettingsAndNoFileLeavesNone) {
  testkit::TempDir plain_dir;
  auto plain = set_up(CraftedDisc().open(plain_dir));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->riders);
  EXPECT_FALSE(plain->traffic.rider_settings);

  CraftedDisc disc;
  // The settings name the model bmx, so its file has to be on the disc under that name for the
  // riders to load.
  const auto glb = testkit::gltf_test_bicycle().glb();
  disc.set("riders/bmx.glb", std::string(glb.begin(), glb.end()));
  disc.set("riders/riders.ron", "(count: 12, speed: (10, 18), model: \"bmx\", gear: 2.0)");
  testkit::TempDir dir;
  auto sim = set_up(disc.open(dir));
  ASSERT_TRUE(sim) << sim.error().full();
  ASSERT_TRUE(sim->riders);
  ASSERT_TRUE(sim->traffic.rider_settings);
  const game::traffic::RiderSettings& r = *sim->traffic.rider_settings;
  EXPECT_EQ(r.model, "bmx");
  EXPECT_EQ(r.count, 12u);
  EXPECT_EQ(r.speed_low, 10.0f);
  EXPECT_EQ(r.speed_high, 18.0f);
  EXPECT_EQ(r.gear_ratio, 2.0f);
  // The wheel sizes come from the loaded bicycle model, while count, speeds and gear come from the
  // settings file. The half length of 0.9 appears in neither the file's text nor the comparison
  // with the model.
  EXPECT_EQ(r.wheel_radius, sim->riders->bicycle->wheel_radius);
  EXPECT_EQ(r.wheelbase, sim->riders->bicycle->wheelbase);
  EXPECT_GT(r.wheelbase, 0.0f);
  EXPECT_EQ(r.half_length, 0.9f);

  // A broken file: the set-up goes on without riders.
  disc.set("riders/riders.ron", "(count: ");
  // Replaces the settings text on the same disc description. The change reaches a file system when
  // the disc is opened again in a new directory.
  testkit::TempDir broken_dir;
  auto broken = set_up(disc.open(broken_dir));
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->riders);
  EXPECT_FALSE(broken->traffic.rider_settings);
}

}  // namespace
}  // namespace brenvik::sim
