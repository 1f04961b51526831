// The operations that server mods call, over the real transport on the sample city: chat and mod
// messages (cleaned, held to the channel's room), kick, health, weapons, skins, teleports, the
// sky, parking cars and the players query.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brenvik/core/log.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/net/server/server/mod_sends.hpp"
#include "brenvik/net/server/server/player_actions.hpp"
#include "brenvik/net/server/server/server_operations.hpp"
#include "ingame_fixture.hpp"
#include "server/vehicles/vehicle_world.hpp"

namespace brenvik::net::server::test {
namespace {

namespace out = protocol::server_msg;

// Calls the server's operations directly, then runs the server and its clients and compares the
// lists of messages each client received, in order and in full, with those expected. Effects on
// the server's own records are mostly checked straight after the call, before anything is
// delivered. Where an operation can refuse, it returns an optional text, and nullopt means it was
// done. Several tests write client records or world players straight into the server, with no
// connection behind them. All of them share the fixture's two joined clients, numbered 0 and 1.
class Operations : public InGame {
 protected:
  // The id the operations take. It is neither world_player(i), the key of player_states and of the
  // grouping, nor clients[i]->id(), the key of server.clients.
  std::uint32_t player(int i) { return record(i).player_id; }
};

TEST_F(Operations, ABroadcastReachesJoinedPlayersOnly) {
  auto late = connect_clients(server, 1, 9);  // connected, never joined
  send_chat(server, "greeter", std::nullopt, "hello");
  std::vector<TestClient*> all = raw(clients);
  // The late client must be pumped with the others: its empty list proves nothing unless it had
  // the chance to receive.
  all.push_back(late[0].get());
  testkit::net::pump_rounds(server, all, 4);
  EXPECT_EQ(clients[0]->received<out::Chat>().size(), 1u);
  EXPECT_EQ(clients[1]->received<out::Chat>().size(), 1u);
  EXPECT_TRUE(late[0]->received<out::Chat>().empty());
}

// `text` is what the mod passes, `sent` the exact line its player must receive.
struct ChatCase {
  const char* label;
  std::string text;
  std::string sent;
};
class ModChat : public Operations, public testing::WithParamInterface<ChatCase> {};

TEST_P(ModChat, TheLineIsCleanedAndShortenedToThreeHundredCharacters) {
  send_chat(server, "greeter", player(0), GetParam().text);
  deliver();
  const auto chats = clients[0]->received<out::Chat>();
  // A text that cleans down to nothing is still sent, as an empty line: controls_only expects one
  // chat, not none.
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0], (out::Chat{std::nullopt, GetParam().sent}));
  EXPECT_TRUE(clients[1]->received<out::Chat>().empty());
}

// In accents, the two bytes C3 A9 are one UTF-8 letter and stay, while 7F, the delete control,
// goes: cleaning must not drop bytes just for being above the ASCII range.
INSTANTIATE_TEST_SUITE_P(Mods, ModChat,
                         testing::Values(ChatCase{"four_hundred", std::string(400, 'x'), std::string(300, 'x')},
                                         ChatCase{"controls_only", "\t\n\r\n", ""},
                                         ChatCase{"accents", "caf\xC3\xA9\x7F!", "caf\xC3\xA9!"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Operations, AModMessageOverItsSizeIsDroppedAndOneWithinReachesItsPlayer) {
  const std::vector<std::uint8_t> data{1, 2, 3};
  // The data is the same in all three sends, so the 65 characters of the channel name alone cause
  // this drop.
  send_mod_message(server, "m", player(1), std::string(65, 'c'), data);
  send_mod_message(server, "m", player(1), "hud", data);
  send_mod_message(server, "m", 9999, "hud", data);  // nobody
  deliver();
  EXPECT_EQ(clients[1]->received<out::ModMessage>(), (std::vector<out::ModMessage>{{"hud", data}}));
}

TEST_F(Operations, AModThatSendsTooMuchIsHeldToTheChannelsRoomAndTheClientStays) {
  core::log::CaptureSink sink;
  std::vector<std::uint8_t> data(65'536);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  // Nothing is pumped between the sends, so the messages pile up: the first ones are taken and,
  // once the room is used up, the rest are dropped and counted under the mod's name. The count
  // must therefore lie between 1 and 79.
  for (int i = 0; i < 80; ++i) send_mod_message(server, "flood", player(0), "big", data);  // 5 MiB
  ASSERT_TRUE(server.mod_send_drops.contains("flood"));
  EXPECT_GT(server.mod_send_drops.at("flood").dropped, 0u);
  EXPECT_LT(server.mod_send_drops.at("flood").dropped, 80u);
  std::size_t warnings = 0;
  for (const auto& text : sink.texts()) warnings += text.find("mod \"flood\"") != std::string::npos;
  EXPECT_EQ(warnings, 1u);  // at most one a second
  testkit::net::pump_rounds(server, raw(clients), 10);
  EXPECT_TRUE(server.clients.contains(clients[0]->id()));
  EXPECT_FALSE(clients[0]->ended());
}

TEST_F(Operations, AKickSendsItsLineFirstLogsTheReasonQuotedAndDisconnectsLater) {
  core::log::CaptureSink sink;
  kick_player(server, player(0), "bye\nnow");
  // The log keeps the line break as a visible \n inside the quotes, so a reason cannot start a log
  // line of its own. The chat line further down loses it instead: "byenow".
  EXPECT_TRUE(sink.contains("net: player " + std::to_string(player(0)) + " kicked: \"bye\\nnow\""));
  // The call itself must leave the client in place, since its chat line still has to go out; the
  // connection ends during the pumping that follows.
  EXPECT_TRUE(server.clients.contains(clients[0]->id()));
  ASSERT_TRUE(testkit::net::pump(server, raw(clients), [&] { return clients[0]->ended(); }));
  const auto chats = clients[0]->received<out::Chat>();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].text, "Kicked: byenow");
  sink.clear();
  kick_player(server, 4242, "nobody");
  EXPECT_TRUE(sink.texts().empty());
}

// `asked` goes to set_player_health; `after` and `dead` are the record's state once it returns.
struct HealthCase {
  const char* label;
  float asked;
  float after;
  bool dead;
};
class Health : public Operations, public testing::WithParamInterface<HealthCase> {};

TEST_P(Health, SetHealthClampsDamagesOrIgnores) {
  // A start of 40 differs from both limits, so an ignored NaN (still 40) can be told from one
  // clamped to 0 or 100.
  record(0).health = 40;
  set_player_health(server, player(0), GetParam().asked);
  EXPECT_FLOAT_EQ(record(0).health, GetParam().after);
  EXPECT_EQ(record(0).dead.has_value(), GetParam().dead);
  deliver();
  const auto sent = clients[0]->received<out::Health>();
  if (std::isnan(GetParam().asked)) {
    EXPECT_TRUE(sent.empty());
  } else {
    ASSERT_FALSE(sent.empty());
    // Only the first message is compared, so others may follow it. It carries the clamped value:
    // 100 for 150, 0 for -5.
    EXPECT_EQ(sent.front(), (out::Health{GetParam().after, std::nullopt}));
  }
}

INSTANTIATE_TEST_SUITE_P(Mods, Health,
                         testing::Values(HealthCase{"above", 150, 100, false}, HealthCase{"below", -5, 0, true},
                                         HealthCase{"nan", NAN, 40, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Operations, GiveWeaponUsesTheRegisteredNameAndCapsTheRounds) {
  EXPECT_EQ(give_weapon(server, player(0), WeaponGiven{"AK", 50'000}), std::nullopt);
  EXPECT_EQ(give_weapon(server, player(0), std::nullopt), std::nullopt);
  // Both the weapon and the player are unknown here, which shows which error wins.
  EXPECT_EQ(give_weapon(server, 4242, WeaponGiven{"nothing", 1}), "no weapon nothing");  // the name first
  EXPECT_EQ(give_weapon(server, 4242, WeaponGiven{"ak47", 1}), "no player 4242");
  deliver();
  // "AK" arrives as ak47 and 50,000 rounds as 9999. The call without a weapon is sent too, as an
  // empty gift.
  EXPECT_EQ(clients[0]->received<out::GiveWeapon>(),
            (std::vector<out::GiveWeapon>{{protocol::WeaponGift{"ak47", 9999}}, {std::nullopt}}));
}

TEST_F(Operations, TheWeaponQueryReadsTheLastStatesWireId) {
  stand(0, {0, 0, 0});
  EXPECT_EQ(player_weapon(server, player(0)), std::nullopt);  // wire id 0
  server.player_states.at(world_player(0)).status.weapon = 1;
  EXPECT_TRUE(player_weapon(server, player(0)).has_value());
  EXPECT_EQ(player_weapon(server, 4242), std::nullopt);
}

TEST_F(Operations, TheWeaponsOfAllPlayersAnswerAsTheWeaponQueryOfEach) {
  // Beside the two joined players (one armed, one with wire id 0): records with a weapon, with an
  // unknown wire id, without a state, and a later record of an armed player's id.
  constexpr std::uint16_t unknown = 250;
  // The case of the unknown weapon needs an id that no weapon has; if 250 is ever registered, the
  // test stops here.
  ASSERT_FALSE(game::weapon_by_wire_id(unknown));
  stand(0, {0, 0, 0});
  stand(1, {5, 0, 0});
  server.player_states.at(world_player(0)).status.weapon = 1;
  // Uses the client id as the world player too, so that each record has a state of its own even
  // when two share a player id. Without a weapon, no state is made.
  const auto add = [&](std::uint64_t client_id, std::uint32_t player_id, std::optional<std::uint16_t> weapon) {
    ClientRecord client;
    client.player_id = player_id;
    client.world_player = static_cast<std::uint32_t>(client_id);
    server.clients.insert_or_assign(client_id, std::move(client));
    if (weapon) server.player_states[static_cast<std::uint32_t>(client_id)].status.weapon = *weapon;
  };
  add(9000, 700, game::weapon_wire_id(*game::weapon_by_name("ak47")));
  add(9001, 701, unknown);
  add(9002, 702, std::nullopt);
  add(9003, 703, 1);
  add(9100, 703, 0);  // a second record of player 703, unarmed: the first one answers
  add(9101, 701, 1);  // and an armed second record of the player with the unknown weapon
  add(9102, 704, 0);
  std::map<std::uint32_t, std::string> expected;
  // The expected map comes from one query per record. emplace keeps the first entry of a player
  // id, so repeated records add nothing.
  for (const auto& [id, client] : server.clients)
    if (auto weapon = player_weapon(server, client.player_id)) expected.emplace(client.player_id, *weapon);
  // The fixed count keeps two empty maps from passing as equal. Player 701 is absent although his
  // second record is armed, because his first one answers.
  EXPECT_EQ(expected.size(), 3u);  // players 0, 700 and 703
  EXPECT_EQ(player_weapons(server), expected);
}

TEST_F(Operations, ASkinMustNameACastFileAndAnUnchangedOneSendsNothing) {
  stand(0, {0, 0, 0});
  EXPECT_EQ(set_player_skin(server, player(0), "CAST/GenericFemale.BNT"), std::nullopt);
  EXPECT_EQ(record(0).skin, "cast/genericfemale.bnt");
  EXPECT_EQ(server.player_states.at(world_player(0)).model, "cast/genericfemale.bnt");
  EXPECT_EQ(set_player_skin(server, player(0), "cast/genericfemale.bnt"), std::nullopt);
  // In turn: no name before the extension, a space, 65 characters in all, another extension, and a
  // well-formed name with no file.
  for (const std::string& bad : std::vector<std::string>{
           "cast/.bnt", "cast/a b.bnt", "cast/" + std::string(56, 'a') + ".bnt", "cast/x.png", "cast/missing.bnt"}) {
    EXPECT_EQ(set_player_skin(server, player(0), bad), "no cast file " + bad) << bad;
  }
  EXPECT_EQ(set_player_skin(server, 4242, std::nullopt), "no player 4242");
  EXPECT_EQ(set_player_skin(server, player(0), std::nullopt), std::nullopt);
  EXPECT_EQ(server.player_states.at(world_player(0)).model, server.config.default_cast);
  deliver();
  // Two messages for all the calls above: the repeated skin and the refused ones sent nothing, and
  // the return to the default cast goes out as nullopt.
  EXPECT_EQ(clients[0]->received<out::Skin>(), (std::vector<out::Skin>{{"cast/genericfemale.bnt"}, {std::nullopt}}));
}

TEST_F(Operations, TeleportSendsCentimetresSaturatesAndIgnoresNaN) {
  record(0).last_state = protocol::ClientState{};
  // One NaN coordinate is enough to drop the whole teleport.
  teleport_player(server, player(0), {NAN, 0, 0});
  EXPECT_TRUE(record(0).last_state);  // unchanged
  // Metres become centimetres: 1.5 gives 150, while 3e7 m would be 3e9 cm, past the 2,147,483,647
  // an int32 holds, and stops at that limit.
  teleport_player(server, player(0), {1.5f, -1.5f, 3e7f});
  EXPECT_FALSE(record(0).last_state);  // the next state skips the move check
  deliver();
  EXPECT_EQ(clients[0]->received<out::Teleport>(),
            (std::vector<out::Teleport>{{{150, -150, std::numeric_limits<std::int32_t>::max()}}}));
}

TEST_F(Operations, RestraintIsSentOnceAndTheReleaseOnceMore) {
  restrain_player(server, player(0), true);
  restrain_player(server, player(0), true);
  restrain_player(server, player(0), false);
  deliver();
  // Three calls, two messages: asking again for the state the player is already in sends nothing.
  EXPECT_EQ(clients[0]->received<out::Restrained>(), (std::vector<out::Restrained>{{true}, {false}}));
}

TEST_F(Operations, TheSkyIsBroadcastWhenItChanges) {
  protocol::Sky sky;
  sky.palette = 3;
  sky.rain = 0.5f;
  EXPECT_EQ(set_sky(server, sky), std::nullopt);
  EXPECT_EQ(set_sky(server, sky), std::nullopt);  // the same: nothing sent
  protocol::Sky bad;
  bad.palette = 200;
  // A refused sky must not go out either: the list below holds only the first one.
  EXPECT_TRUE(set_sky(server, bad).has_value());
  deliver();
  EXPECT_EQ(clients[1]->received<out::SkyChange>(), (std::vector<out::SkyChange>{{sky}}));
}

struct ParkCarCase {
  const char* label;
  std::string model;
  float distance;
  float yaw;
  std::optional<std::string> error;
};
class ParkCar : public Operations, public testing::WithParamInterface<ParkCarCase> {};

TEST_P(ParkCar, ACarIsParkedInTheBubbleOfTheNearestPlayerWithinTheRadius) {
  server.world.bubble_map.clear();
  add_bubble(server.world, 2);
  stand(0, {0, 0, 0});
  // The grouping ties the player to bubble 2, the only one left after the clear, so a parked car
  // can go nowhere else.
  server.world.grouping.previous[world_player(0)] = 2;
  const std::size_t before = traffic_of(server.world, 2).cars.size();
  EXPECT_EQ(park_car(server, GetParam().model, {GetParam().distance, 0, 0}, GetParam().yaw), GetParam().error);
  // Nothing is pumped in between, so the car must already be in the traffic when park_car returns;
  // a refusal leaves the count as it was.
  EXPECT_EQ(traffic_of(server.world, 2).cars.size(), before + (GetParam().error ? 0 : 1));
}

// The radius includes its edge: 200 m parks, 200.5 m does not. Errors name the model in lower
// case, so "Rocket" is refused as rocket.
INSTANTIATE_TEST_SUITE_P(Mods, ParkCar,
                         testing::Values(ParkCarCase{"capitals", "Hatch01", 10, 0, std::nullopt},
                                         ParkCarCase{"at_200", "hatch01", 200, 0, std::nullopt},
                                         ParkCarCase{"at_200_5", "hatch01", 200.5f, 0, "no player within 200 m"},
                                         ParkCarCase{"thirty_three", std::string(33, 'a'), 10, 0,
                                                     "no car model " + std::string(33, 'a')},
                                         ParkCarCase{"unknown", "Rocket", 10, 0, "no car model rocket"},
                    ParkCarCase{"dash_not_in_the_table", "Hatch-01", 10, 0, "no car model hatch-01"},
                                         ParkCarCase{"nan_yaw", "hatch01", 10, NAN, "not a place"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A park's spot is the player nearest the place among those with a client, a tie to the lower
// world player id whatever the order of the clients; a world player without a client and a
// client without a world player are passed over.
TEST_F(Operations, AParksSpotIsTheNearestPlayerWithAClientATieToTheLowerWorldPlayer) {
  // The joined players stand 1000 m off, out of reach of every place tried below.
  stand(0, {1000, 0, 0});
  stand(1, {-1000, 0, 0});
  // A client id of 0 makes a world player without a client. Without a world player, the client's
  // record points at 77777, which nobody has.
  const auto place = [&](std::uint64_t client_id, std::optional<std::uint32_t> world_player, glm::vec3 at) {
    if (world_player) {
      multisim::PlayerMotion motion;
      motion.position = {at.x, at.y, at.z};
      multisim::set_player_state(server.world, *world_player, motion, {0, 0});
    }
    if (client_id == 0) return;
    ClientRecord client;
    client.world_player = world_player.value_or(77777);
    server.clients.insert_or_assign(client_id, std::move(client));
  };
  place(9001, 90000, {0, 0, 0});   // the lower world player, the later client
  place(9000, 90001, {20, 0, 0});  // the higher world player, the earlier client
  place(0, 90002, {10, 0, 0});     // no client: passed over
  place(8999, std::nullopt, {});   // no world player: passed over
  // At 10 both candidates are 10 m away and the lower id, 90000, wins, though its client comes
  // later; 90002 stands on the very spot and is passed over. At 10.5 the distances are 10.5 and
  // 9.5 m, so 90001 wins.
  for (const auto& [x, want] : std::vector<std::pair<float, std::uint32_t>>{{10, 90000}, {10.5f, 90001}, {4, 90000}}) {
    const auto spot = park_spot(server, "hatch01", {x, 0, 0}, 0);
    ASSERT_TRUE(spot) << x;
    EXPECT_EQ(spot->world_player, want) << x;
  }
  EXPECT_EQ(park_spot(server, "hatch01", {500, 0, 300}, 0).error(), "no player within 200 m");
}

TEST_F(Operations, ParkCarWithoutTrafficThereIsNoSuccess) {
  server.world.bubble_map.clear();
  // The last argument leaves the bubble without traffic, so there is nothing to hold the car and
  // the call must say so.
  add_bubble(server.world, 2, {}, false);
  stand(0, {0, 0, 0});
  server.world.grouping.previous[world_player(0)] = 2;
  EXPECT_EQ(park_car(server, "hatch01", {5, 0, 0}, 0), "no traffic there yet");
}

TEST_F(Operations, ThePlayersListLeavesOutUnjoinedClientsAndNamesTheRiddenCar) {
  auto late = connect_clients(server, 1, 9);
  stand(0, {1, 2, 3});
  stand(1, {4, 5, 6}, true);
  multisim::PlayerMotion motion;
  // The unjoined client gets a world state as well, so that not having joined is what keeps it off
  // the list.
  multisim::set_player_state(server.world, server.clients.at(9).world_player, motion, {0, 0});
  record(1).stored_car = StoredCar{"Saloon01", std::nullopt, 1, 2, 1};
  // Player 0 rides with player 1, so the list must show him in that player's saloon01 and not in
  // his own stored hatch01.
  record(0).ride = world_player(1);
  record(0).stored_car = StoredCar{"hatch01", std::nullopt, 1, 2, 1};
  const auto players = players_info(server);
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players[0], (PlayerInfo{"player1", "saloon01", player(0), 1, 2, 3, 100, false}));
  EXPECT_EQ(players[1], (PlayerInfo{"player2", "saloon01", player(1), 4, 5, 6, 100, true}));
}

}  // namespace
}  // namespace brenvik::net::server::test
