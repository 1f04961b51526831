// The host functions through a real component mod on both engines: the probe mod, loaded as the
// loader loads every mod with the bodies of host_bodies, calls one import with chosen arguments;
// the results are read back from its memory.
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/server-mods/commands/host_bodies.hpp"
#include "brenvik/server-mods/host/mod_call.hpp"
#include "brenvik/server-mods/loader/loader.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "wasm/engines.hpp"

namespace brenvik::server_mods {
namespace {

using wasm::ComponentValue;
namespace mc = mod_command;

std::uint64_t fbits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Each test runs against a freshly loaded mod. SetUp learns where the mod keeps its arena, probe()
// places input there and names an import, and the answer is then read either from guest memory at
// `ret`, from the log through `sink`, or from the commands queued in `mod->state`.
class ComponentMod : public wasm::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so without this check the
    // load below would still run for a skipped engine.
    if (IsSkipped()) return;
    const std::filesystem::path folder = dir / "probe";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(BRENVIK_SERVER_MODS_FIXTURES) / "probe.wasm", folder / "mod.wasm");
    const ModHostSetup setup{host_bodies, store_factory(wasm::testing::selected_engine(GetParam()))};
    auto loaded = load_server_mod(setup, "probe", folder);
    ASSERT_TRUE(loaded) << loaded.error().full();
    mod = std::make_unique<ServerMod>(std::move(*loaded));
    ModView& view = mod->state->view;
    // The view is filled before the mod starts. With ann at x 0, bob at x 500 and a range of 200,
    // x 200 is in reach of ann, but x 200.1 is in reach of neither, being 299.9 m from bob.
    view.players = {{1, "ann", {0, 0, 0}, false, 100}, {2, "bob", {500, 0, 0}, true, 80}};
    view.car_models = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"banshee"});
    view.time = 30 * double(0.033333335f);
    view.vehicle_by_player = {{3, "banshee"}};
    view.sky = {4, 0.5f, 0.25f, std::nullopt, std::nullopt};
    view.player_range = 200;
    // SetUp opens one mod call and no test here opens another, so the commands of a test's probes
    // add up against a single budget.
    begin_mod_call(*mod->state);
    ASSERT_TRUE(mod->instance->call("start", {}));
    const std::string prefix = "[probe] arena=";
    // The mod announces its arena address in hexadecimal as it starts, hence base 16. If no such
    // line is found, `arena` keeps its 0 and the assertion below stops the test.
    for (const std::string& line : lines())
      if (line.starts_with(prefix)) arena = static_cast<std::uint32_t>(std::stoull(line.substr(prefix.size()), nullptr, 16));
    ASSERT_NE(arena, 0u);
    // Results go 32 KiB past the arena's start. The longest image sent here is 1500 bytes, so
    // copying an image in does not reach the return area.
    ret = arena + 0x8000;
    // Drops the start-up lines, so that index 0 of lines() is the first line a test itself causes.
    sink.clear();
  }

  // Filters by target, so that records logged by other parts of the server do not shift the
  // indexes the tests rely on.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : sink.records())
      if (r.target == "brenvik_server_mods") out.push_back(r.text);
    return out;
  }

  // The probe calls the import with these core arguments after copying `image` into its arena.
  core::Result<void> probe(std::string_view import, const std::vector<std::uint64_t>& args, std::string_view image = {}) {
    // The message is the argument count in 8 hex digits, 16 digits for each argument, then 2 for
    // each image byte. One argument 1 with the image "MP" becomes 00000001, 0000000000000001,
    // 4d50.
    std::string data = fmt::format("{:08x}", args.size());
    for (std::uint64_t a : args) data += fmt::format("{:016x}", a);
    for (unsigned char b : image) data += fmt::format("{:02x}", b);
    // Fuel is topped up for each probe, so a test that makes thousands of them does not run dry
    // through their sum.
    mod->instance->store().set_fuel(wasm::fuel_per_call);
    const std::vector<ComponentValue> call = {ComponentValue::scalar(0), ComponentValue::string(std::string(import)),
                                              ComponentValue::string(data)};
    auto r = mod->instance->call("message", call);
    // An error here means that the call itself failed, as when the command budget is exceeded. An
    // import that refuses its arguments still counts as success, and its text has to be read with
    // result().
    if (!r) return std::unexpected(std::move(r).error());
    return {};
  }

  // The span is fetched anew at each use, because wasm memory can move when it grows during a
  // call. Do not keep it across a probe.
  std::span<std::uint8_t> memory() { return mod->instance->memory(); }
  // Copies the bytes out, since a guest address need not suit the host's alignment. There is no
  // bounds check: `at` must come from the mod or from `ret`.
  std::uint32_t read32(std::uint32_t at) {
    std::uint32_t v;
    std::memcpy(&v, memory().data() + at, 4);
    return v;
  }
  // A string lies in memory as a pair, its address at `at` and its byte length 4 bytes later. The
  // address is relative to guest memory, not to the host.
  std::string read_string(std::uint32_t at) {
    return std::string(reinterpret_cast<const char*>(memory().data() + read32(at)), read32(at + 4));
  }
  // A result<_, string> in the return area: "ok" or its error text.
  std::string result() { return memory()[ret] == 0 ? "ok" : read_string(ret + 4); }
  // Reads the list whose address and count stand at `ret`, and returns a copy that outlives the
  // next probe. Two players of 32 bytes each give 64 bytes.
  std::vector<std::uint8_t> list_bytes(std::size_t element) {
    const std::uint32_t at = read32(ret), n = read32(ret + 4);
    return {memory().begin() + at, memory().begin() + at + n * element};
  }

  // Members are destroyed in reverse order, so the mod goes before the sink and before the folder
  // it was loaded from.
  testkit::TempDir dir;
  core::log::CaptureSink sink;
  std::unique_ptr<ServerMod> mod;
  std::uint32_t arena = 0, ret = 0;
};

TEST_P(ComponentMod, CarSpawnChecksAnswerThroughTheResult) {
  const std::uint32_t a = arena;
  struct Case {
    std::string model;
    float x, yaw;
    std::string expected;
  };
  const std::string long_name(33, 'b');
  // The range includes its end: 200 passes and 200.1 does not. A NaN coordinate or an infinite yaw
  // is answered as a bad place, not as a distance.
  const Case cases[] = {
      {"BANSHEE", 200, 0, "ok"},
      {"banshee", 200.1f, 0, "no player within 200 m"},
      {long_name, 0, 0, "no car model \"" + long_name + "\""},
      {"banshee", std::numeric_limits<float>::quiet_NaN(), 0, "not a place"},
      {"banshee", 0, std::numeric_limits<float>::infinity(), "not a place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " " + std::to_string(c.x));
    mod->state->commands.clear();
    // The flattened order is the model's address and length, x, y, z, yaw, and last the address
    // for the result.
    ASSERT_TRUE(probe("park-car", {a, c.model.size(), fbits(c.x), 0, 0, fbits(c.yaw), ret}, c.model));
    EXPECT_EQ(result(), c.expected);
    if (c.expected == "ok")
      EXPECT_EQ(mod->state->commands, (std::vector<ModCommand>{mc::ParkCar{"banshee", {200, 0, 0}, 0}}));
    else
      EXPECT_TRUE(mod->state->commands.empty());
  }
}

TEST_P(ComponentMod, TagsAndWeaponsRefuseWithTheirTexts) {
  // The weapon registry is shared by the whole process, and the refusal below lists its content,
  // so a weapon merged by another test would change the expected text.
  game::reset_weapon_registry_for_tests();
  const std::uint32_t a = arena;
  const std::string tag65(65, 't');
  ASSERT_TRUE(probe("tag", {9, 1, a, tag65.size(), ret}, tag65));
  EXPECT_EQ(result(), "a tag of 1 to 64 bytes, no control characters");
  ASSERT_TRUE(probe("tag-vehicle", {9, 1, a, 3, ret}, "a\tb"));
  EXPECT_EQ(result(), "a tag of 1 to 64 bytes, no control characters");
  // The second argument is the option's flag. With 0 there is no tag, yet the address and length
  // slots must still be filled to keep `ret` in its position.
  ASSERT_TRUE(probe("tag", {9, 0, 0, 0, ret}));
  EXPECT_EQ(result(), "ok");
  ASSERT_TRUE(probe("give-weapon", {1, a, 6, 5, ret}, "rocket"));
  EXPECT_EQ(result(), "no weapon \"rocket\" (one of pistol, shotgun, ak47, twin_pistols, smg, sawn_off, twin_smg, "
                      "truncheon, cleaver, bat, crowbar)");
  ASSERT_TRUE(probe("give-weapon", {1, a, 2, 5, ret}, "MP"));
  EXPECT_EQ(result(), "ok");
  // One comparison covers the five calls above: the three refusals left nothing behind, and "MP"
  // was queued under the registry's name "smg".
  EXPECT_EQ(mod->state->commands,
            (std::vector<ModCommand>{mc::Tag{9, std::nullopt}, mc::GiveWeapon{1, mc::WeaponGift{"smg", 5}}}));
}

// The arena for spawn-model: "city:barrier" at 0 ("barrier" at 5), "node" at 32, and at 64 a list
// of 17 strings, each "node".
std::string model_image(std::uint32_t arena) {
  std::string image(64 + 17 * 8, '\0');
  image.replace(0, 12, "city:barrier");
  image.replace(32, 4, "node");
  for (int i = 0; i < 17; ++i) {
    // The list entries hold absolute guest addresses, which is why the image depends on the arena.
    // The 17 entries share the one "node" at offset 32.
    const std::uint32_t ptr = arena + 32, len = 4;
    std::memcpy(image.data() + 64 + i * 8, &ptr, 4);
    std::memcpy(image.data() + 64 + i * 8 + 4, &len, 4);
  }
  return image;
}

TEST_P(ComponentMod, EntityImportsRefuseWithTheirTextsAndQueueNothing) {
  game::reset_weapon_registry_for_tests();
  const std::uint32_t a = arena;
  const std::uint64_t inf = fbits(std::numeric_limits<float>::infinity()),
                      nan = fbits(std::numeric_limits<float>::quiet_NaN());
  const std::string models = model_image(a);
  // spawn-model(handle, model ptr, len, x, y, z, yaw, scale, chain ptr, len, solid, mass?, mass, label?, ptr, len)
  auto spawn_model = [&](std::uint64_t ref, std::uint64_t ref_len, std::uint64_t nodes) {
    // The record's fields and the handle flatten to 16 values, the most that the canonical ABI
    // passes directly, and `ret` is the seventeenth. One more field would change how the arguments
    // have to be passed.
    return std::vector<std::uint64_t>{3, ref, ref_len, 0, 0, 0, 0, fbits(1), a + 64, nodes, 1, 0, 0, 0, 0, 0, ret};
  };
  struct Case {
    std::string import;
    std::vector<std::uint64_t> args;
    std::string image;
    std::string expected;
    std::size_t queued;
  };
  // Starting 5 bytes in with length 7 reads "barrier" without its mod's name. The chains of 16 and
  // 17 nodes use the same list and differ only in the length passed, which tests both sides of the
  // limit.
  const Case cases[] = {
      {"spawn-model", spawn_model(a + 5, 7, 0), models,
       "model barrier: name the game mod that has it (\"<mod>:barrier\")", 0},
      {"spawn-model", spawn_model(a, 12, 17), models, "a chain of at most 16 nodes", 0},
      {"spawn-model", spawn_model(a, 12, 16), models, "ok", 3},
      {"place-pickup", {6, a, 2, 1, 10000, 0, 0, 0, ret}, "MP", "rounds 0..=9999", 0},
      {"place-pickup", {6, a, 2, 1, 30, 0, 0, 0, ret}, "MP", "ok", 1},
      {"place-pickup", {6, a, 6, 0, 0, 0, 0, 0, ret}, "rocket", "no weapon \"rocket\"", 0},
      {"spawn-vehicle", {4, a, 7, 0, 0, 0, 0, 1, inf, 0, 0, 0, ret}, "BANSHEE", "not a place", 0},
      {"spawn-vehicle", {4, a, 7, 0, 0, 0, 0, 1, fbits(5), 0, 0, 1, ret}, "BANSHEE", "ok", 1},
      {"drive-to", {4, nan, 0, 0, ret}, "", "not a place", 0},
      {"set-weather", {1, nan, ret}, "", "rain: 0..=1", 0},
      {"set-time", {1, 50, 0, 0, ret}, "", "sky palette 0..50", 0},
      {"say", {1, a, 121, fbits(2), ret}, std::string(121, 's'), "line: at most 120 characters", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.import + " " + c.expected);
    mod->state->commands.clear();
    ASSERT_TRUE(probe(c.import, c.args, c.image));
    EXPECT_EQ(result(), c.expected);
    EXPECT_EQ(mod->state->commands.size(), c.queued);
  }
  // The last pickup and vehicle queued carry the registry's name and the lower-cased model.
  mod->state->commands.clear();
  // There is no clearing between these two probes, so both commands stand in the queue in the
  // order of the calls.
  ASSERT_TRUE(probe("place-pickup", {6, a, 2, 1, 30, 0, 0, 0, ret}, "MP"));
  ASSERT_TRUE(probe("spawn-vehicle", {4, a, 7, 0, 0, 0, 0, 0, 0, 0, 0, 1, ret}, "BANSHEE"));
  namespace proto = net::protocol;
  EXPECT_EQ(mod->state->commands,
            (std::vector<ModCommand>{
                mc::Entity{proto::entity_cmd::Spawn{6, proto::NetEntity{proto::entity_kind::Pickup{"smg", 30u}, {0, 0, 0}, 0,
                                                                        proto::behaviour::Hold{}, {}, std::nullopt, true}}},
                mc::SpawnVehicle{4, "banshee", {0, 0, 0}, 0, std::nullopt, true}}));
}

TEST_P(ComponentMod, QueriesAreAlikeWithinACall) {
  ASSERT_TRUE(probe("players", {ret}));
  ASSERT_EQ(read32(ret + 4), 2u);
  EXPECT_EQ(read_string(read32(ret) + 4), "ann");
  // The bytes are copied now because the second `players` probe writes its answer to the same
  // return area.
  const auto first = list_bytes(32);
  ASSERT_TRUE(probe("teleport", {1, fbits(9), 0, 0}));
  ASSERT_TRUE(probe("players", {ret}));
  // The same records (the names' copies may lie elsewhere): ids, positions, flags and health.
  const auto second = list_bytes(32);
  // In a 32-byte record the id is at 0, the name's address and length at 4 and 8, the position at
  // 12 to 20, the driving flag at 24 and the health at 28. The second record repeats this from 32.
  for (std::size_t off : {0u, 12u, 16u, 20u, 24u, 28u, 32u, 44u, 56u, 60u})
    EXPECT_EQ(first[off], second[off]) << off;
  // `time` returns a plain value and takes no return area, so its answer is read from the "ret="
  // line the probe logs.
  sink.clear();
  ASSERT_TRUE(probe("time", {}));
  ASSERT_TRUE(probe("time", {}));
  const auto times = lines();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0], times[1]);
  EXPECT_EQ(times[0], "[probe] ret=" + fmt::format("{:016x}", std::bit_cast<std::uint64_t>(30 * double(0.033333335f))));
  // The sky after a set-time in the same call is the view's.
  ASSERT_TRUE(probe("set-time", {1, 9, 0, 0, ret}));
  ASSERT_TRUE(probe("sky", {ret}));
  // Byte 0 is the option's flag and byte 1 the palette: still the view's 4, not the 9 just queued.
  EXPECT_EQ(memory()[ret + 1], 4);
  // A passenger's vehicle is the driver's car.
  ASSERT_TRUE(probe("vehicle", {3, ret}));
  EXPECT_EQ(memory()[ret], 1);
  EXPECT_EQ(read_string(ret + 4), "banshee");
}

// Each call sees the view of its own time: the players' answer follows the view as it gains
// players, loses them and renames them, call after call.
TEST_P(ComponentMod, PlayersFollowTheViewFromCallToCall) {
  // The sizes run 2, 5, 1, 0, 3, so the answer has to grow, shrink, become empty and grow again,
  // with ids and names that differ from view to view.
  const std::vector<std::vector<PlayerInfo>> views = {
      {{1, "ann", {0, 0, 0}, false, 100}, {2, "bob", {500, 0, 0}, true, 80}},
      {{7, "carla", {1, 2, 3}, false, 60},
       {9, "dmitri-the-long-named", {4, 5, 6}, true, 40},
       {11, "eve", {7, 8, 9}, false, 20},
       {12, "fu", {0, 0, 0}, false, 10},
       {30, "gunnar", {0, 0, 0}, true, 5}},
      {{42, "hana", {0, 0, 0}, false, 90}},
      {},
      {{5, "ida", {0, 0, 0}, false, 70}, {6, "jo", {0, 0, 0}, true, 30}, {8, "kai", {0, 0, 0}, false, 50}},
  };
  for (std::size_t v = 0; v < views.size(); ++v) {
    SCOPED_TRACE(fmt::format("view {}", v));
    mod->state->view.players = views[v];
    ASSERT_TRUE(probe("players", {ret}));
    ASSERT_EQ(read32(ret + 4), views[v].size());
    const std::uint32_t at = read32(ret);
    for (std::size_t i = 0; i < views[v].size(); ++i) {
      const std::uint32_t record = at + static_cast<std::uint32_t>(i) * 32;
      EXPECT_EQ(read32(record), views[v][i].id) << i;
      EXPECT_EQ(read_string(record + 4), views[v][i].name) << i;
      EXPECT_EQ(memory()[record + 24], views[v][i].driving ? 1 : 0) << i;
      EXPECT_EQ(std::bit_cast<float>(read32(record + 28)), views[v][i].health) << i;
    }
  }
}

TEST_P(ComponentMod, EventsDrain) {
  mod->state->world_event_queue = {world_event::VehicleGone{4}};
  mod->state->pickups_taken = {{7, 1}};
  ASSERT_TRUE(probe("events", {ret}));
  ASSERT_EQ(read32(ret + 4), 1u);
  // The event's case number is its first byte, 1 for VehicleGone, and the payload follows at
  // offset 4.
  EXPECT_EQ(memory()[read32(ret)], 1);
  EXPECT_EQ(read32(read32(ret) + 4), 4u);
  ASSERT_TRUE(probe("events", {ret}));
  EXPECT_EQ(read32(ret + 4), 0u);
  ASSERT_TRUE(probe("pickups-taken", {ret}));
  ASSERT_EQ(read32(ret + 4), 1u);
  ASSERT_TRUE(probe("pickups-taken", {ret}));
  EXPECT_EQ(read32(ret + 4), 0u);
}

TEST_P(ComponentMod, LogLinesAreCutAndEscaped) {
  const std::uint32_t a = arena;
  const std::string long_text(1500, 'x');
  ASSERT_TRUE(probe("log", {a, long_text.size()}, long_text));
  ASSERT_TRUE(probe("log", {a, 3}, "a\nb"));
  const auto written = lines();
  // Another line stands between the two logged texts, so the second one is found at index 2.
  ASSERT_GE(written.size(), 3u);
  EXPECT_EQ(written[0], "[probe] " + std::string(1000, 'x'));
  EXPECT_EQ(written[2], "[probe] a\\nb");
}

TEST_P(ComponentMod, TheCommandBudgetFailsTheCall) {
  for (std::uint64_t i = 0; i < 4096; ++i) {
    auto r = probe("remove-vehicle", {1});
    ASSERT_TRUE(r) << i << ": " << r.error().full();
  }
  auto over = probe("remove-vehicle", {1});
  ASSERT_FALSE(over);
  // Searches for the text instead of comparing the whole, which leaves room for whatever the
  // engine puts around a host function's error.
  EXPECT_NE(over.error().full().find("more than 4096 commands in one call"), std::string::npos) << over.error().full();
  EXPECT_EQ(mod->state->commands.size(), 4096u);
}

// Runs the tests above once for each engine in the list; a parameterised suite does not run
// without an instantiation.
INSTANTIATE_TEST_SUITE_P(Engines, ComponentMod, wasm::testing::all_engines, wasm::testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods
