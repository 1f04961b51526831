/*
 * Checks how a text such as docks:crane becomes a shared model. The text is parsed and qualified,
 * then a registry finds the mod's folder, reads a file from its models folder and caches the
 * outcome under the reference. The loading tests share a fixture with a temporary folder, a
 * registry that plays two mods and a capture of the log. A file must be written before its
 * reference is first loaded, because a cached outcome, model or null, answers later loads. A
 * refused load shows as a null model and a log line, so the tests look at both.
 */
#include "brenvik/net/server/models/model_registry.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/net/server/models/model_reference.hpp"
#include "brenvik/testkit/address_space.hpp"
#include "server/models/model_fixtures.hpp"

namespace brenvik::net::server {
namespace {

struct ReferenceCase {
  std::string text;
  std::string qualified;  // empty: refused with `error`
  std::string error;
};

TEST(ModelReferences, AreParsedAndQualified) {
  // The two lengths sit on either side of the limit for a name: 48 letters pass, and 49 are
  // refused with the same text as a bad character.
  const std::string long_name(49, 'a');
  const std::string longest(48, 'a');
  const std::vector<ReferenceCase> cases = {
      {"docks:crane", "docks:crane", ""},
      {"Docks:Crane", "Docks:Crane", ""},
      {"a-b:c_d", "a-b:c_d", ""},
      {"docks:" + longest, "docks:" + longest, ""},
      {"crane", "", "model crane: name the game mod that has it (\"<mod>:crane\")"},
      {"docks:cr:ane", "", "model docks:cr:ane: a name (or mod:name) of a-z, 0-9, _ and -"},
      {"docks:" + long_name, "", "model docks:" + long_name + ": a name (or mod:name) of a-z, 0-9, _ and -"},
      {":crane", "", "model :crane: a name (or mod:name) of a-z, 0-9, _ and -"},
      {"docks:", "", "model docks:: a name (or mod:name) of a-z, 0-9, _ and -"},
      {"docks:cr ane", "", "model docks:cr ane: a name (or mod:name) of a-z, 0-9, _ and -"},
  };
  for (const ReferenceCase& c : cases) {
    const auto qualified = qualify_model_name(c.text);
    if (c.qualified.empty()) {
      ASSERT_FALSE(qualified) << c.text;
      EXPECT_EQ(qualified.error().full(), c.error);
    } else {
      // The streamed error() is evaluated only when the assertion fails, so it is not called on a
      // result that holds a value.
      ASSERT_TRUE(qualified) << c.text << ": " << qualified.error().full();
      EXPECT_EQ(*qualified, c.qualified);
    }
  }
  // A bare name parses, with no mod; it is qualifying it that refuses "crane" above.
  EXPECT_EQ(parse_model_reference("crane")->mod, std::nullopt);
}

class ModelLoading : public testing::Test {
 protected:
  ModelLoading() {
    core::log::set_filter(core::log::parse_filter("info", core::log::Level::info));
    // Only paths are handed over here. The tests write the model files later, so a folder's
    // contents matter at load time and not when the registry is made.
    registry = new_model_registry({{"docks", dir / "docks"}, {"yard", dir / "yard"}});
  }
  // The filter is set through a free function and outlives the fixture, so it is put to warn for
  // the tests that follow.
  ~ModelLoading() override { core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn)); }

  // Declared first, so it is destroyed last, after the registry that holds paths into it.
  testkit::TempDir dir;
  ModelRegistry registry;
  core::log::CaptureSink logs;
};

TEST_F(ModelLoading, TakesTheGlbFirstThenTheGltfElseWarnsNamingTheGlb) {
  test::write_prop(dir / "docks", "crane", "glb");
  dir.write("docks/models/crane.gltf", "not a model");  // would fail: the .glb comes first
  test::write_prop(dir / "docks", "hoist", "gltf");
  const SharedModel crane = load_server_model(registry, "docks:crane");
  ASSERT_NE(crane, nullptr);
  const SharedModel hoist = load_server_model(registry, "docks:hoist");
  ASSERT_NE(hoist, nullptr);
  EXPECT_EQ(load_server_model(registry, "docks:crane"), crane);  // one load, shared
  EXPECT_EQ(load_server_model(registry, "docks:gate"), nullptr);
  EXPECT_TRUE(logs.contains("server model docks:gate: no models/gate.glb in mod docks"));
  EXPECT_TRUE(logs.contains("server model docks:crane: read in"));
  // Once loaded, the file is not read again.
  std::filesystem::remove(dir / "docks/models/crane.glb");
  EXPECT_EQ(load_server_model(registry, "docks:crane"), crane);
  // A file that does not load is the load's error.
  dir.write("docks/models/broken.glb", "not a model");
  EXPECT_EQ(load_server_model(registry, "docks:broken"), nullptr);
  // Only the prefix is compared, as the rest is the reader's own wording.
  EXPECT_TRUE(logs.contains("server model docks:broken: "));
}

// Memory that runs out while a mod's model is read (4 MiB of it, within the model limit, in a
// child that may map 1 MiB more than the test) fails that model's load; the server goes on.
TEST_F(ModelLoading, AModelThatMemoryCannotHoldIsItsLoadsError) {
  dir.write("docks/models/big.glb", std::string(std::size_t{4} << 20, 'x'));
  // The child gets 1 MiB of room for a 4 MiB file, so reading it whole must fail.
  EXPECT_TRUE(testkit::holds_within_address_space(std::size_t{1} << 20, [&] {
    // The load has to run before the log is searched, which && ensures; both are checked inside
    // the child, and one bool comes back.
    return load_server_model(registry, "docks:big") == nullptr &&
           logs.contains("server model docks:big: out of memory");
  }));
}

TEST_F(ModelLoading, AFailureIsCachedAndNeverRetried) {
  EXPECT_EQ(load_server_model(registry, "harbour:crane"), nullptr);
  EXPECT_TRUE(logs.contains("server model harbour:crane: the server plays no game mod harbour"));
  // Emptied so that the check for no texts below covers the second load alone.
  logs.clear();
  // The mod and its file now exist, so a null from the next load can only come from the cached
  // failure.
  registry.mod_folders.emplace("harbour", dir / "harbour");
  test::write_prop(dir / "harbour", "crane", "glb");
  EXPECT_EQ(load_server_model(registry, "harbour:crane"), nullptr);
  EXPECT_TRUE(logs.texts().empty());
  EXPECT_EQ(load_server_model(registry, "nocolon"), nullptr);
  EXPECT_TRUE(logs.contains("server model nocolon: not <mod>:<name>"));
}

TEST_F(ModelLoading, ReferencesAreKnownByTheirLoadOrTheirMod) {
  test::write_prop(dir / "docks", "crane", "glb");
  ASSERT_NE(load_server_model(registry, "docks:crane"), nullptr);
  // The mod yard is played but nothing was written to its folder, which gives the table below a
  // failed load.
  EXPECT_EQ(load_server_model(registry, "yard:missing"), nullptr);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"docks:crane", true},     // loaded
      {"docks:unloaded", true},  // a played mod
      {"yard:missing", true},    // a played mod whose load failed
      {"harbour:crane", false},  // not played
      {"docks", false},          // no colon
  };
  for (const auto& [reference, known] : cases) EXPECT_EQ(model_reference_known(registry, reference), known) << reference;
  // A loaded reference stays known when its mod leaves the table.
  registry.mod_folders.erase("docks");
  EXPECT_TRUE(model_reference_known(registry, "docks:crane"));
  // Without a load, the answer rests on the mod table alone, so it turns from true to false with
  // the erase.
  EXPECT_FALSE(model_reference_known(registry, "docks:unloaded"));
}

TEST_F(ModelLoading, TheCacheHoldsAtMost1024References) {
  test::write_prop(dir / "docks", "crane", "glb");
  // Failures take up places in the cache too. An unplayed mod fills it without any file being
  // read.
  for (std::size_t i = 0; i < max_cached_models; ++i)
    EXPECT_EQ(load_server_model(registry, fmt::format("harbour:m{}", i)), nullptr);
  ASSERT_EQ(registry.loaded.size(), max_cached_models);
  logs.clear();
  EXPECT_EQ(load_server_model(registry, "docks:crane"), nullptr);  // the 1,025th is not read
  EXPECT_EQ(load_server_model(registry, "docks:crane"), nullptr);
  EXPECT_EQ(registry.loaded.size(), max_cached_models);
  // The whole list is compared: two refused loads leave one warning, although the reference itself
  // was not added to the cache.
  EXPECT_EQ(logs.texts(), std::vector<std::string>{"server model docks:crane: more than 1024 server models"});
  // Those cached before stay answered.
  EXPECT_EQ(load_server_model(registry, "harbour:m0"), nullptr);
}

}  // namespace
}  // namespace brenvik::net::server
