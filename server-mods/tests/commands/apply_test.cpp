// One call's commands carried out on a test server on the sample city with clients joined over
// 127.0.0.1: what the world shows and each refusal's level and line.
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/server/server_operations.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/server-mods/commands/apply.hpp"
#include "brenvik/server-mods/host/mod_call.hpp"
#include "brenvik/testkit/net/test_client.hpp"
#include "brenvik/testkit/net/test_server.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "sample_city_server.hpp"

namespace brenvik::server_mods {
namespace {

namespace mc = mod_command;
namespace proto = net::protocol;
namespace cmd = net::protocol::entity_cmd;
namespace srv = net::server;
using core::log::Level;
using testkit::net::TestClient;
using testing::join_ann;
using testing::sample_disc;

// Stands for a coordinate that is not a number, to test that a place is checked before the vehicle
// is looked up.
constexpr float no_number = std::numeric_limits<float>::quiet_NaN();

ModCommand entity(proto::EntityCommand c) { return mc::Entity{std::move(c)}; }
// A spawn with a model path of the accepted form, cast/{name}.bnt, so that a refusal in a test
// comes from what that test is about. Each one counts towards the limit on pedestrians.
ModCommand person(std::uint32_t handle, proto::Metres3 at) {
  return entity(cmd::Spawn{handle, proto::NetEntity{proto::entity_kind::Person{"cast/ped_cop.bnt"}, at, 0,
                                                    proto::behaviour::Hold{}, {}, std::nullopt, true}});
}
// A spawn that counts as an entity but not as a pedestrian, which lets the tests of the two limits
// tell them apart.
ModCommand marker(std::uint32_t handle, proto::Metres3 at) {
  return entity(cmd::Spawn{handle, proto::NetEntity{proto::entity_kind::Marker{false, 1, {255, 0, 0, 255}}, at, 0, proto::behaviour::Hold{}, {},
                                                    std::nullopt, true}});
}

// A server with one joined client and one mod, "m", inside an open call. Tests hand commands to
// `apply`, then read the outcome from the log through `lines`, from the world through `placed`, or
// from what the client received after pumping.
class Apply : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mods' own target is let through from debug up, because several refusals are logged at
    // debug and would otherwise not reach the sink.
    core::log::set_filter(core::log::parse_filter("brenvik_server_mods=debug,info", Level::info));
    server = testkit::net::make_test_server(sample_disc());
    // A fatal failure inside a helper only leaves the helper, so this wrapper is what stops the
    // set-up when the join fails.
    ASSERT_NO_FATAL_FAILURE(join_ann(server, client, player));
    // The name is both the prefix of the log lines, "[m]", and the owner under which the registry
    // files the mod's entities, which `placed` relies on.
    mod.name = "m";
    begin_mod_call(mod);
  }
  // The filter is not part of the fixture and outlives the test, so it is put back for whichever
  // test runs next in the process.
  void TearDown() override { core::log::set_filter(core::log::parse_filter("", Level::info)); }

  // The player's world record, from a state the client sends; a place `ahead` metres from him.
  Vec3 place_player(float ahead) {
    proto::ClientState state;
    state.sequence = 1;
    state.clock = 300;
    state.pose.position = {1000, 0, 2000};
    client->send_state(state);
    // The state travels over the network, so the server has to be pumped until it lists the
    // player.
    EXPECT_TRUE(testkit::net::pump(server, {client.get()}, [&] { return !srv::players_info(server).empty(); }));
    const auto players = srv::players_info(server);
    // The wait above fails without ending the test, so an empty list is possible here and must not
    // be indexed.
    if (players.empty()) return {};
    return {players[0].x, players[0].y, players[0].z + ahead};
  }

  void apply(std::vector<ModCommand> commands) { apply_mod_commands(server, mod, std::move(commands)); }
  // The commands one at a time, a second of server steps apart, so that each refusal is logged.
  void apply_apart(std::vector<ModCommand> commands) {
    for (ModCommand& c : commands) {
      // Refusals are written at most once a second, and 30 ticks make that second. Without the
      // step only the first refusal would appear, the rest being counted. The tick is only set
      // forward; no server step runs.
      server.tick += 30;
      apply({std::move(c)});
    }
  }

  // The mod's lines, with their levels.
  std::vector<std::pair<Level, std::string>> lines() const {
    std::vector<std::pair<Level, std::string>> out;
    // The sink also holds records of other parts of the server; only those of the mods' target are
    // compared.
    for (const auto& r : sink.records())
      if (r.target == "brenvik_server_mods") out.emplace_back(r.level, r.text);
    return out;
  }
  // Goes from owner and handle to a key, then from the key to the entity. It returns null when the
  // mod has nothing under that handle. The owner is fixed to "m", so it finds nothing for a mod
  // that a test has renamed.
  const srv::PlacedEntity* placed(std::uint32_t handle) const {
    auto key = server.registry->keys.find({srv::entity_owner::Mod{"m"}, handle});
    if (key == server.registry->keys.end()) return nullptr;
    return &server.registry->entities.at(key->second);
  }

  // Members are destroyed in reverse order, so the client goes before the server it is joined to,
  // and the sink outlasts both.
  core::log::CaptureSink sink;
  srv::Server server;
  std::unique_ptr<TestClient> client;
  std::uint32_t player = 0;
  ModState mod;
};

TEST_F(Apply, SpawnThenPlaceOfOneHandleEndsAtTheSecondPlace) {
  // Both commands are in one batch, so the place must already find the entity that the spawn just
  // before it made.
  apply({person(1, {1, 0, 1}), entity(cmd::Place{1, {5, 0, 6}, 0.5f})});
  ASSERT_NE(placed(1), nullptr);
  EXPECT_EQ(placed(1)->def.position, (proto::Metres3{5, 0, 6}));
  EXPECT_TRUE(lines().empty());
}

TEST_F(Apply, AFailingCommandAmidTheQueueIsLoggedAndTheLaterOnesApply) {
  // Handle 99 was never spawned, so its place fails between commands that succeed. The later place
  // and tag of handle 1 show that the queue carries on.
  apply({person(1, {1, 0, 1}), entity(cmd::Place{99, {2, 0, 2}, 0}), entity(cmd::Place{1, {3, 0, 3}, 0}),
         mc::Tag{1, std::string("guard")}});
  EXPECT_EQ(lines(), (std::vector<std::pair<Level, std::string>>{{Level::warn, "[m] no such entity"}}));
  ASSERT_NE(placed(1), nullptr);
  EXPECT_EQ(placed(1)->def.position, (proto::Metres3{3, 0, 3}));
  EXPECT_EQ(placed(1)->tag, "guard");
}

// World refusals come out as warnings, while bad or unknown handles in drive-to, tag and
// tag-vehicle come out at debug. Removing a vehicle that does not exist is silent.
TEST_F(Apply, RefusalsOfTheWorldAreLoggedAtTheirLevels) {
  struct Row {
    const char* name;
    std::vector<ModCommand> commands;
    std::vector<std::pair<Level, std::string>> lines;
  };
  // The server is shared by the rows and keeps what they spawn, so a new row should use handles
  // that earlier rows have not placed. The clock does not move either, so a row with several
  // refusals shows only the first.
  const Row rows[] = {
      {"move-along on a person", {person(2, {0, 0, 0}), entity(cmd::MoveAlong{2, {{1, 0, 1}}, 2, proto::PathEnd::Free, false, std::nullopt})},
       {{Level::warn, "[m] only a server mod's models follow paths online (ADR 0237)"}}},
      {"spawn-model whose spawn fails",
       {entity(cmd::Spawn{3, proto::NetEntity{proto::entity_kind::Model{"nosuch:barrier", 1}, {0, 0, 0}, 0,
                                               proto::behaviour::Hold{}, {}, std::nullopt, true}}),
        entity(cmd::Chain{3, {}}), entity(cmd::Solid{3, true, std::nullopt})},
       // The two refusals after the first come within its second: counted, not logged.
       {{Level::warn, "[m] model \"nosuch:barrier\": the server plays no such game mod"}}},
      {"a NaN drive-to", {mc::DriveTo{4, {no_number, 0, 0}}}, {{Level::debug, "[m] drive-to 4: not a place"}}},
      {"a drive-to of no vehicle", {mc::DriveTo{4, {1, 0, 0}}}, {{Level::debug, "[m] drive-to 4: no such vehicle"}}},
      {"a tag of no entity", {mc::Tag{5, std::nullopt}}, {{Level::debug, "[m] tag 5: no such entity"}}},
      {"a tag of no vehicle", {mc::TagVehicle{5, std::nullopt}}, {{Level::debug, "[m] tag-vehicle 5: no such vehicle"}}},
      {"removing no vehicle", {mc::RemoveVehicle{5}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sink.clear();
    mod = ModState{};  // each row a mod of its own, so no row's refusals count in another's line
    mod.name = "m";
    begin_mod_call(mod);
    apply(row.commands);
    EXPECT_EQ(lines(), row.lines);
  }
}

// Checked again when applied, for a queue that reached the server by another way.
TEST_F(Apply, APersonThePedestriansRefuseIsNotPlaced) {
  // "ped_guard" lacks the cast/ folder and the .bnt ending, which is what the line complains of.
  apply({entity(cmd::Spawn{1, proto::NetEntity{proto::entity_kind::Person{"ped_guard"}, {1, 0, 1}, 0,
                                               proto::behaviour::Hold{}, {}, std::nullopt, true}})});
  EXPECT_EQ(lines(), (std::vector<std::pair<Level, std::string>>{
                         {Level::warn, "[m] person model \"ped_guard\": not a cast file cast/{name}.bnt"}}));
  EXPECT_EQ(placed(1), nullptr);
}

TEST_F(Apply, TheEntityCapOfAModIsLogged) {
  std::vector<ModCommand> spawns;
  // Handles 0 to 256 make 257 spawns, one over the limit. The division is on whole numbers, so
  // they stand in rows of 16: handle 17 is at x 1, z 1. Markers are used because pedestrians would
  // meet their own limit first.
  for (std::uint32_t h = 0; h < 257; ++h) spawns.push_back(marker(h, {float(h % 16), 0, float(h / 16)}));
  apply(std::move(spawns));
  EXPECT_EQ(lines(), (std::vector<std::pair<Level, std::string>>{{Level::warn, "[m] at most 256 entities"}}));
  EXPECT_EQ(srv::count_entities(server.registry->entities, srv::entity_owner::Mod{"m"}), 256u);
}

// Of its 256 entities a mod may ask for 64 pedestrians; a replaced one makes its own room.
TEST_F(Apply, AModAsksForAtMost64Pedestrians) {
  std::vector<ModCommand> spawns;
  // Handles 0 to 63 are placed and 64 to 99 refused. Those 36 refusals fall within one second, so
  // they leave a single line.
  for (std::uint32_t h = 0; h < 100; ++h) spawns.push_back(person(h, {float(h % 16), 0, float(h / 16)}));
  for (std::uint32_t h = 100; h < 110; ++h) spawns.push_back(marker(h, {0, 0, 0}));
  // The limit is full at this point, yet handle 5 is already a pedestrian, so spawning it again
  // replaces one and adds none.
  spawns.push_back(person(5, {1, 0, 1}));
  apply(std::move(spawns));
  EXPECT_EQ(lines(), (std::vector<std::pair<Level, std::string>>{{Level::warn, "[m] at most 64 pedestrians"}}));
  // 64 pedestrians and the 10 markers; the respawn of handle 5 does not change the sum.
  EXPECT_EQ(srv::count_entities(server.registry->entities, srv::entity_owner::Mod{"m"}), 74u);
  ASSERT_NE(placed(5), nullptr);
  EXPECT_EQ(placed(5)->def.position, (proto::Metres3{1, 0, 1}));
  EXPECT_EQ(placed(64), nullptr);
}

// The mod was told ok at its call: the operator learns at info why the car never came.
TEST_F(Apply, AFailedSpawnVehicleLogsOneInfoLineAndTheVehicleIsGone) {
  // The test world has no traffic.
  apply({mc::SpawnVehicle{4, "saloon01", place_player(20), 0, std::nullopt, false}});
  EXPECT_EQ(lines(), (std::vector<std::pair<Level, std::string>>{
                         {Level::info, "[m] spawn-vehicle 4 (saloon01): no traffic there yet"}}));
  // The event carries the mod's name and its handle, so the mod can learn that the vehicle it was
  // promised is not there.
  EXPECT_EQ(server.mod_vehicles->events,
            (std::vector<srv::VehicleEvent>{{"m", srv::vehicle_gone, 4}}));
}

TEST_F(Apply, ARefusedRespawnKeepsTheOldCarAndNoVehicleIsGone) {
  // The car is put straight into the list, since this test world has no traffic to spawn one from.
  server.mod_vehicles->vehicles.push_back(srv::ModVehicle{"m", std::nullopt, std::nullopt, 1, {}, 4, false});
  apply({mc::SpawnVehicle{4, "tank", {0, 0, 0}, 0, std::nullopt, false}});
  EXPECT_EQ(lines(), (std::vector<std::pair<Level, std::string>>{{Level::info, "[m] spawn-vehicle 4 (tank): no car model tank"}}));
  // The old car is still there under handle 4, so a gone event would be false; the refusal has to
  // come before anything is removed.
  EXPECT_EQ(server.mod_vehicles->vehicles.size(), 1u);
  EXPECT_TRUE(server.mod_vehicles->events.empty());
}

TEST_F(Apply, RestrainReachesThePlayer) {
  // The second command changes nothing, and the client should hear of it only once.
  apply({mc::Restrain{player, true}, mc::Restrain{player, true}});
  ASSERT_TRUE(testkit::net::pump(server, {client.get()}, [&] { return !client->received<proto::server_msg::Restrained>().empty(); }));
  // The wait above ends at the first message. The extra rounds give a second one time to arrive,
  // without which the count below would prove nothing.
  testkit::net::pump_rounds(server, {client.get()}, 5);
  EXPECT_EQ(client->received<proto::server_msg::Restrained>(), (std::vector<proto::server_msg::Restrained>{{true}}));
}

TEST_F(Apply, RefusalsCountInTheCallsLogBudget) {
  // Uses up the 256 lines a call may log, so that the refusal that follows finds no room.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(take_mod_line(mod, Level::info));
  apply({entity(cmd::Place{99, {0, 0, 0}, 0})});
  // The count of dropped lines is written when the call ends, so the line is not there before
  // this.
  end_mod_call(mod);
  EXPECT_EQ(lines(), (std::vector<std::pair<Level, std::string>>{{Level::warn, "[m] 1 log lines of one call dropped"}}));
}

TEST_F(Apply, TheModsNameIsEscapedInItsLines) {
  // The expected text holds a backslash and an n, two characters, so a mod's name cannot start a
  // new line in the log.
  mod.name = "a\nb";
  apply({entity(cmd::Halt{1})});
  EXPECT_EQ(lines(), (std::vector<std::pair<Level, std::string>>{{Level::warn, "[a\\nb] no such entity"}}));
}

// What each player command does, seen by the joined client or in the log.
TEST_F(Apply, PlayerCommandsReachTheClient) {
  // The kick is last so that the other commands act on a player who is still there.
  apply({mc::Chat{std::nullopt, "a\nb"}, mc::Send{player, "ch", "xyz"}, mc::Teleport{player, {1.5f, 2, -3}},
         mc::SetHealth{player, 150}, mc::GiveWeapon{player, mc::WeaponGift{"smg", 30}}, mc::Kick{player, "bye"}});
  // The second chat line is the one from the kick, the last command, so waiting for it covers the
  // messages sent before it.
  ASSERT_TRUE(testkit::net::pump(server, {client.get()}, [&] { return client->received<proto::server_msg::Chat>().size() >= 2; }));
  const auto chats = client->received<proto::server_msg::Chat>();
  // The line break is dropped from chat, not escaped as it is in the log.
  EXPECT_EQ(chats[0], (proto::server_msg::Chat{std::nullopt, "ab"}));
  EXPECT_EQ(chats[1].text, "Kicked: bye");
  ASSERT_EQ(client->received<proto::server_msg::ModMessage>().size(), 1u);
  EXPECT_EQ(client->received<proto::server_msg::ModMessage>()[0].channel, "ch");
  EXPECT_EQ(client->received<proto::server_msg::ModMessage>()[0].data, (std::vector<std::uint8_t>{'x', 'y', 'z'}));
  ASSERT_EQ(client->received<proto::server_msg::Teleport>().size(), 1u);
  // Metres become whole centimetres on the wire: 1.5 is 150, 2 is 200 and -3 is -300.
  EXPECT_EQ(client->received<proto::server_msg::Teleport>()[0].position, (proto::Centimetres{150, 200, -300}));
  ASSERT_FALSE(client->received<proto::server_msg::Health>().empty());
  // The 150 asked for is cut to 100 without a refusal, as the empty log at the end confirms.
  EXPECT_EQ(client->received<proto::server_msg::Health>()[0].health, 100.0f);
  ASSERT_EQ(client->received<proto::server_msg::GiveWeapon>().size(), 1u);
  EXPECT_EQ(client->received<proto::server_msg::GiveWeapon>()[0].weapon->name, "smg");
  EXPECT_TRUE(lines().empty());
}

TEST_F(Apply, PlayerCommandRefusalsAreWarnings) {
  const Vec3 near = place_player(10);
  // The first place is 10 m from the player and gets as far as the traffic check; the second is
  // about 500 m away and fails on the 200 m rule. They go in a second apart, so that each refusal
  // has its own line.
  apply_apart({mc::ParkCar{"saloon01", near, 0}, mc::ParkCar{"saloon01", {near.x + 500, near.y, near.z}, 0},
               mc::SetSkin{player, std::string("no/such")}, mc::SetSkin{99, std::nullopt},
               mc::GiveWeapon{99, std::nullopt}, mc::GiveWeapon{player, mc::WeaponGift{"rocket", 1}}});
  EXPECT_EQ(lines(), (std::vector<std::pair<Level, std::string>>{
                         {Level::warn, "[m] park-car saloon01: no traffic there yet"},
                         {Level::warn, "[m] park-car saloon01: no player within 200 m"},
                         {Level::warn, "[m] set-skin: no cast file no/such"},
                         {Level::warn, "[m] set-skin: no player 99"},
                         {Level::warn, "[m] give-weapon: no player 99"},
                         {Level::warn, "[m] give-weapon: no weapon rocket"}}));  // the server's own text
}

TEST_F(Apply, SetTimeReplacesPaletteAndNightAndKeepsTheRest) {
  // Each field has a value of its own, so a field that is cleared or mixed up with another shows
  // in the comparison.
  server.sky = proto::Sky{1, 0.5f, 0.3f, 0.2f, 0.1f};
  apply({mc::SetTime{5, std::nullopt}});
  // The palette becomes 5 and the night value is cleared, because the command gave none; the last
  // three fields stay as they were.
  EXPECT_EQ(server.sky, (proto::Sky{5, std::nullopt, 0.3f, 0.2f, 0.1f}));
  apply({mc::SetWeather{std::nullopt}});
  // Weather without a value clears only the third field and leaves the palette set just before.
  EXPECT_EQ(server.sky, (proto::Sky{5, std::nullopt, std::nullopt, 0.2f, 0.1f}));
  ASSERT_TRUE(testkit::net::pump(server, {client.get()}, [&] { return client->received<proto::server_msg::SkyChange>().size() >= 2; }));
  EXPECT_EQ(client->received<proto::server_msg::SkyChange>().back().sky, server.sky);
  // A sky the server refuses is logged under the command's name.
  apply({mc::SetTime{60, std::nullopt}});
  EXPECT_EQ(lines(), (std::vector<std::pair<Level, std::string>>{{Level::warn, "[m] set-time: sky palette 0..50"}}));
}

// A mod repeating a refused command writes one line a second, the next one counting the rest.
TEST_F(Apply, RefusalsAreLoggedOnceASecondWithTheCountLeftOut) {
  // 30 ticks of 100 refusals make 3000 within one second: the first is written and 2999 are
  // counted. Each tick is a call of its own, so the limit per call is not what holds the lines
  // back.
  for (int tick = 0; tick < 30; ++tick) {
    begin_mod_call(mod);
    apply(std::vector<ModCommand>(100, mc::SetSkin{99, std::nullopt}));
    end_mod_call(mod);
    ++server.tick;
  }
  EXPECT_EQ(lines(), (std::vector<std::pair<Level, std::string>>{{Level::warn, "[m] set-skin: no player 99"}}));
  // The clock is now 30 ticks past the first line, so this one is written. It is a different
  // command, which shows that the count belongs to the mod and not to one kind of refusal.
  apply({mc::GiveWeapon{99, std::nullopt}});
  EXPECT_EQ(lines().back(), (std::pair<Level, std::string>{
                                Level::warn, "[m] give-weapon: no player 99 (2999 more refused since the last line)"}));
  EXPECT_EQ(lines().size(), 2u);
}

// A refusal line the mod's log budget leaves out keeps the count for the next line that is written.
TEST_F(Apply, ARefusalLineTheLogBudgetLeavesOutKeepsItsCount) {
  apply({mc::SetSkin{99, std::nullopt}});
  // A second has passed since the first line, so only the spent log budget can hold back the next
  // one.
  server.tick += 30;
  mod.log_second_bytes = max_log_bytes_per_second;  // this second's log is spent
  // The first of these three would be written but for the budget. It has to be counted with the
  // other two, making 3.
  apply(std::vector<ModCommand>(3, mc::SetSkin{99, std::nullopt}));
  mod.log_second_bytes = 0;
  // Only one tick later the next refusal is written, so the line that was left out did not start a
  // new second of waiting.
  ++server.tick;
  apply({mc::GiveWeapon{99, std::nullopt}});
  EXPECT_EQ(lines(), (std::vector<std::pair<Level, std::string>>{
                         {Level::warn, "[m] set-skin: no player 99"},
                         {Level::warn, "[m] give-weapon: no player 99 (3 more refused since the last line)"}}));
}

}  // namespace
}  // namespace brenvik::server_mods
