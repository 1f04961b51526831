/*
 * Checks how riders are configured and loaded from a disc. The first tests cover the defaults, the
 * text form of RiderConfig and the rule for model names. The loading tests write a small disc to a
 * temporary directory, run load_riders on it and compare both the result and the captured log
 * lines. The settings come from riders/riders.ron, which names the model to read from
 * riders/<name>.glb; a settings file that is there leads to one line, info or warning.
 */
#include "brenvik/sim/riders/riders.hpp"

#include <gtest/gtest.h>

#include "brenvik/assets/bicycle/bicycle_model.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"
#include "brenvik/testkit/patches/table_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::sim {
namespace {

// Archive files are held as strings. Building from the iterator range keeps zero bytes, which a C
// string would end at.
std::string glb_text(const testkit::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The directory stays with the caller, so the files remain on disk for as long as the caller keeps
// it.
assets::AssetFs disc_with(const testkit::TempDir& dir, const testkit::patches::ArchiveFiles& files) {
  testkit::patches::write_table_disc(dir / "disc", files);
  auto disc = assets::open_disc(dir / "disc");
  EXPECT_TRUE(disc) << disc.error().full();
  auto fs = assets::build_asset_fs(std::move(*disc), {});
  EXPECT_TRUE(fs) << fs.error().full();
  return std::move(*fs);
}

// The riders' log lines while `load` runs, as level and text.
std::vector<std::string> rider_lines(const std::function<void()>& load) {
  // The level must let info through, since a successful load reports at info. The sink is made
  // before the call so that it sees each line of it.
  core::log::set_filter(core::log::parse_filter("", core::log::Level::info));
  core::log::CaptureSink sink;
  load();
  std::vector<std::string> lines;
  for (const auto& record : sink.records())
    if (record.target == "brenvik_sim::riders")
      lines.push_back(std::string(core::log::level_name(record.level)) + " " + record.text);
  return lines;
}

TEST(RiderConfig, DefaultsAreTheDocumentedOnes) {
  const RiderConfig c = default_rider_config();
  EXPECT_EQ(c.count, 24u);
  EXPECT_EQ(c.speed, std::make_pair(15.0f, 23.0f));
  EXPECT_EQ(c.model, "bicycle");
  EXPECT_EQ(c.gear, 2.6f);
  EXPECT_EQ(c.tuning, (std::array<float, 3>{0.34f, 1.1f, 0.9f}));
}

TEST(RiderConfig, ReadsEveryFieldInAnyOrderWithOrWithoutTheRecordName) {
  // Between them the two texts cover both field orders, whole and decimal numbers, and the record
  // name present and absent.
  for (const char* text : {"RiderConfig(gear: 2.0, model: \"bmx\", speed: (10, 18), count: 12)",
                           "(count: 12, speed: (10.0, 18.0), model: \"bmx\", gear: 2)"}) {
    SCOPED_TRACE(text);
    const auto c = parse_rider_config(text);
    ASSERT_TRUE(c) << c.error().full();
    EXPECT_EQ(c->count, 12u);
    EXPECT_EQ(c->speed, std::make_pair(10.0f, 18.0f));
    EXPECT_EQ(c->model, "bmx");
    EXPECT_EQ(c->gear, 2.0f);
    // The tuning is not among the fields the file may set, so it keeps its default.
    EXPECT_EQ(c->tuning, default_rider_config().tuning);
  }
}

TEST(RiderConfig, ModelNamesThatMayNameAFile) {
  // 64 characters is the longest name accepted; the list of bad names has the same one with a
  // 65th.
  const std::string longest(64, 'a');
  for (const std::string& ok : {std::string("bicycle"), std::string("bmx_2-b"), longest})
    EXPECT_TRUE(rider_model_name_ok(ok)) << ok;
  for (const std::string& bad : {std::string(), longest + "a", std::string("../bicycle"), std::string("BMX"),
                                 std::string("a b"), std::string("a/b"), std::string("bike.glb")})
    EXPECT_FALSE(rider_model_name_ok(bad)) << bad;
}

TEST(LoadRiders, WithoutTheFileThereAreNoRidersAndNothingIsLogged) {
  testkit::TempDir dir;
  // The model alone is not enough: the settings file is what asks for riders.
  const auto fs = disc_with(dir, {{"riders/bicycle.glb", glb_text(testkit::gltf_test_bicycle().glb())}});
  std::optional<Riders> riders;
  EXPECT_TRUE(rider_lines([&] { riders = load_riders(fs); }).empty());
  EXPECT_FALSE(riders);
}

TEST(LoadRiders, EachFileGivesItsRidersOrOneWarning) {
  const std::string bicycle = glb_text(testkit::gltf_test_bicycle().glb());
  // The smaller wheel makes the log line show which model was read: 0.25 m here against 0.35 m for
  // the bicycle.
  const std::string bmx = glb_text(testkit::gltf_test_bicycle({.wheel_radius = 0.25f}).glb());
  // The text is a variable and not a compile-time constant, so fmt needs it wrapped in
  // fmt::runtime.
  const char* info = "info riders: up to {} on {} (wheels {} m, wheelbase {} m, {}\u2013{} km/h)";
  struct Case {
    std::string name, text;
    testkit::patches::ArchiveFiles models;
    std::string line;  // the one line logged (its beginning, when `whole` is false)
    std::uint64_t count = 0;
    bool whole = true;
  };
  const testkit::patches::ArchiveFiles both = {{"riders/bicycle.glb", bicycle}, {"riders/bmx.glb", bmx}};
  // Positions in the warnings are line and column, counted from 1. In "(count: 3, count: 4)" the
  // second count begins at column 12. A count of 0 is still a valid load with an info line. Speeds
  // are rounded for the log, 15.6 to 16 and 23.4 to 23.
  const std::vector<Case> cases = {
      {"empty record", "()", both, fmt::format(fmt::runtime(info), 24, "bicycle", "0.35", "1.05", 15, 23), 24},
      {"only the model", "(model: \"bmx\")", both, fmt::format(fmt::runtime(info), 24, "bmx", "0.25", "1.05", 15, 23),
       24},
      {"a field colour", "(colour: \"red\")", both,
       "warn riders: riders/riders.ron: 1:2: unknown field `colour` of `RiderConfig`, expected one of `count`, "
       "`speed`, `model`, `gear`"},
      {"a repeated field", "(count: 3, count: 4)", both,
       "warn riders: riders/riders.ron: 1:12: duplicate field `count` of `RiderConfig`"},
      {"count 0", "RiderConfig(count: 0)", both,
       fmt::format(fmt::runtime(info), 0, "bicycle", "0.35", "1.05", 15, 23), 0},
      {"speeds rounded", "(speed: (15.6, 23.4))", both,
       fmt::format(fmt::runtime(info), 24, "bicycle", "0.35", "1.05", 16, 23), 24},
      {"a missing model file", "(model: \"bmx\")", {{"riders/bicycle.glb", bicycle}},
       "warn riders: riders/bmx.glb not in PAK"},
      {"a refused model name", "(model: \"../cars/taxi01\")", both,
       "warn riders: riders/riders.ron: model name \"../cars/taxi01\" is not 1 to 64 of a-z, 0-9, '_' and '-'"},
      {"a broken model", "()", {{"riders/bicycle.glb", "glTF broken"}}, "warn riders: riders/bicycle.glb: glTF: ", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    auto files = c.models;
    files.emplace_back("riders/riders.ron", c.text);
    const auto fs = disc_with(dir, files);
    std::optional<Riders> riders;
    const auto lines = rider_lines([&] { riders = load_riders(fs); });
    // Stops here when the number is wrong, because the lines below read lines[0].
    ASSERT_EQ(lines.size(), 1u);
    // For the broken model only the beginning is fixed; the rest is the glTF reader's own message.
    if (c.whole) {
      EXPECT_EQ(lines[0], c.line);
    } else {
      EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
    }
    // The level decides the outcome: info comes with riders and a usable model, a warning with
    // none.
    if (c.line.starts_with("info")) {
      ASSERT_TRUE(riders);
      EXPECT_EQ(riders->config.count, c.count);
      ASSERT_TRUE(riders->bicycle);
      EXPECT_GT(riders->bicycle->wheel_radius, 0.0f);
    } else {
      EXPECT_FALSE(riders);
    }
  }
}

}  // namespace
}  // namespace brenvik::sim
