// The server step: players moved from their states, the police notices of every kind, deaths
// and respawns, arrests, the player map, controls waiting for their car, snapshots and the
// phase sums.
#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/server/player_actions.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "brenvik/net/server/server/world_motion.hpp"
#include "server_fixtures.hpp"

namespace brenvik::net::server::test {
namespace {

namespace out = protocol::server_msg;
namespace pn = multisim::police_notice;
using testkit::net::pump;
using testkit::net::pump_rounds;

// Takes metres and sends centimetres, rounded to the nearest: x = 7 becomes 700. Rounding keeps a
// product that falls just below a whole number from losing a centimetre.
protocol::ClientState standing_at(std::uint32_t sequence, float x, float z = 0) {
  protocol::ClientState state;
  state.sequence = sequence;
  state.clock = 300;
  state.pose.position = {static_cast<std::int32_t>(std::lround(x * 100.0f)), 0,
                         static_cast<std::int32_t>(std::lround(z * 100.0f))};
  return state;
}

TEST(Step, WithoutClientsTheTickAndTheWorldGoOnAndNoticesAreDropped) {
  Server server = sample_server();
  // Player 9 does not exist. The notice must still leave the list, or it would be handled again at
  // each step.
  server.world.notices.push_back({9, pn::Cue{1, 2}});
  const double clock = server.world.clock;
  server_step(server);
  EXPECT_EQ(server.tick, 1u);
  EXPECT_GT(server.world.clock, clock);
  EXPECT_TRUE(server.world.notices.empty());
  EXPECT_EQ(server.phases.steps, 1u);
  for (const double seconds : server.phases.seconds) EXPECT_GE(seconds, 0.0);
  // The phase times and the step count are sums over all steps, not values of the last one: 1 + 4
  // gives 5.
  for (int i = 0; i < 4; ++i) server_step(server);
  EXPECT_EQ(server.phases.steps, 5u);
  EXPECT_GT(server.phases[UpdatePhase::world], 0.0);
  // A step outside an update times only the step's own phases.
  EXPECT_EQ(server.phases.updates, 0u);
  EXPECT_EQ(server.phases[UpdatePhase::reads] + server.phases[UpdatePhase::sends], 0.0);
}

// Joined clients over the wire, each standing where its first state put it.
struct Players : testing::Test {
  Server server = sample_server();
  std::vector<std::unique_ptr<TestClient>> clients;
  // Plain pointers to the clients above, for the pump. Whoever adds a client must keep it alive
  // while this list is used.
  std::vector<TestClient*> all;

  // Brings clients 1 to count into the world, in this order: connected, joined, then placed by a
  // first state. It needs a position in xs for each. A failed wait returns only from here, not
  // from the test.
  void start(int count, const std::vector<float>& xs) {
    clients = connect_clients(server, count);
    all = raw(clients);
    join_all(server, all);
    for (int i = 0; i < count; ++i) clients[i]->send_state(standing_at(1, xs[i]));
    // A player enters the world's table only once his state has arrived and been handled, and the
    // tests reach into that table directly.
    ASSERT_TRUE(pump(server, all, [&] {
      for (int i = 0; i < count; ++i) {
        if (!server.world.player_table.contains(static_cast<std::uint32_t>(i + 1))) return false;
      }
      return true;
    }));
    // The extra rounds let the messages of joining arrive before they are cleared, so the tests
    // see only what they cause themselves.
    pump_rounds(server, all, 3);
    for (auto* client : all) client->messages.clear();
    server.events.clear();
  }
  // Notices put into the world's list are handled by the next step.
  void notice(std::uint32_t player, multisim::PoliceNotice what) { server.world.notices.push_back({player, what}); }
  // A notice needs a step to be handled and the answer needs time on the wire, hence several
  // rounds.
  void settle() { pump_rounds(server, all, 6); }
};

TEST_F(Players, EachNoticeKindReachesItsPlayer) {
  // The second player stands just inside the 60 m range of the placed line, the third exactly on
  // its edge, which is already outside.
  start(3, {0.0f, 59.9f, 60.0f});
  notice(1, pn::Cue{11, 12});
  notice(1, pn::PlacedCue{21, 22, {0, 0, 0}});
  notice(2, pn::HeatChanged{40, 1});
  notice(9, pn::Cue{1, 1});  // no such player
  settle();
  EXPECT_EQ(clients[0]->received<out::RadioClip>(), (std::vector<out::RadioClip>{{11, 12}}));
  EXPECT_TRUE(clients[1]->received<out::RadioClip>().empty());
  // The placed line reaches everyone under 60 m.
  EXPECT_EQ(clients[0]->received<out::VoiceAt>(), (std::vector<out::VoiceAt>{{21, 22, {0, 0, 0}}}));
  EXPECT_EQ(clients[1]->received<out::VoiceAt>().size(), 1u);
  EXPECT_TRUE(clients[2]->received<out::VoiceAt>().empty());
  EXPECT_EQ(clients[1]->received<out::Heat>(), (std::vector<out::Heat>{{40, true}}));
}

TEST_F(Players, PoliceHitsTakeAFiftiethEachTwoKillAndAThirdIsIgnored) {
  start(2, {0.0f, 5.0f});
  // A hit of 3 costs 50 of the 100 health: the first leaves 50, the second 0. The third meets a
  // dead player and sends no Health message, so two arrive.
  for (int i = 0; i < 3; ++i) notice(1, pn::PlayerHit{3.0f});
  settle();
  const auto health = clients[0]->received<out::Health>();
  ASSERT_EQ(health.size(), 2u);
  EXPECT_NEAR(health[0].health, 50.0f, 1e-4);
  EXPECT_EQ(health[1].health, 0.0f);
  // The other player hears of the death as well. A police hit has no attacker, so that field is
  // empty.
  EXPECT_EQ(clients[1]->received<out::Died>(), (std::vector<out::Died>{{1, std::nullopt}}));
  std::size_t died_events = 0;
  for (const auto& event : server.events) died_events += std::holds_alternative<server_event::Died>(event);
  EXPECT_EQ(died_events, 1u);
  EXPECT_TRUE(server.clients.at(1).dead);
}

struct KillCase {
  const char* label;
  std::optional<std::uint32_t> attacker;
  bool offence;
  const char* line;
};

// The fixture is already a gtest test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Kills : public Players, public testing::WithParamInterface<KillCase> {};

TEST_P(Kills, OnlyAnotherPlayersKillIsHisOffence) {
  start(2, {0.0f, 5.0f});
  ServerLogLines shown;  // whatever filter an earlier test left
  core::log::CaptureSink capture;
  // Reports from before the kill are dropped, so whatever is found afterwards comes from the
  // damage call.
  server.world.player_table.at(2).reports.clear();
  server.world.player_table.at(1).reports.clear();
  // 150 is more than the full 100 health, so a single call kills.
  damage_player(server, 1, 150.0f, GetParam().attacker);
  const auto& killer = server.world.player_table.at(2).reports;
  const auto& victim = server.world.player_table.at(1).reports;
  if (GetParam().offence) {
    ASSERT_EQ(killer.size(), 1u);
    const auto& offence = std::get<multisim::player_report::Offence>(killer[0]);
    EXPECT_EQ(offence.kind, 14);
  } else {
    EXPECT_TRUE(killer.empty());
  }
  // In the by_himself case attacker and victim are the same player, and this is the check that his
  // own death is not held against him.
  EXPECT_TRUE(victim.empty());
  EXPECT_TRUE(capture.contains(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(Attackers, Kills,
                         testing::Values(KillCase{"by_another", 2u, true, "net: player 1 died (by Some(2))"},
                                         KillCase{"by_himself", 1u, false, "net: player 1 died (by Some(1))"},
                                         KillCase{"by_no_player", std::nullopt, false, "net: player 1 died (by None)"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Players, TheDeadRespawnAHundredAndFiftyStepsLaterWhereTheyLastStood) {
  start(1, {7.0f});
  notice(1, pn::PlayerHit{6.0f});  // 100
  server_step(server);
  // The step that handles the notice is the step of the death, so its tick is where the count
  // starts.
  const std::uint32_t died_at = server.tick;
  ASSERT_TRUE(server.clients.at(1).dead);
  while (server.clients.at(1).dead && server.tick < died_at + 200) server_step(server);
  // The step of the death counts the first of the 151 additions of 1/30 that reach 5 s.
  EXPECT_EQ(server.tick, died_at + 150);
  EXPECT_EQ(server.clients.at(1).health, 100.0f);
  settle();
  // He stood at x = 7 m, sent as 700 cm.
  EXPECT_EQ(clients[0]->received<out::Respawn>(), (std::vector<out::Respawn>{{{700, 0, 0}}}));
}

TEST_F(Players, AnArrestRestrainsAndDisarmsAndTheBustLiftsOnlyItsOwnRestraint) {
  start(2, {0.0f, 5.0f});
  notice(1, pn::Arresting{true});
  settle();
  EXPECT_TRUE(server.clients.at(1).restrained);
  EXPECT_TRUE(server.clients.at(1).restrained_by_arrest);
  // A reference to the client's live list: after the clear and the next settle it shows the
  // messages of the bust without being fetched again.
  const auto& got = clients[0]->messages;
  // The checks go by index because the order is part of the rule: restrained first, then the
  // weapon taken away as an empty GiveWeapon, then the arrest itself.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::get<out::Restrained>(got[0]).restrained, true);
  EXPECT_EQ(std::get<out::GiveWeapon>(got[1]).weapon, std::nullopt);
  EXPECT_EQ(std::get<out::Arrested>(got[2]).flag, true);
  clients[0]->messages.clear();
  notice(1, pn::Busted{});
  settle();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<out::Busted>(got[0]));
  EXPECT_EQ(std::get<out::Restrained>(got[1]).restrained, false);
  // The bust puts the player down where he stood, here the origin.
  EXPECT_EQ(std::get<out::Respawn>(got[2]).position, (protocol::Centimetres{0, 0, 0}));
  EXPECT_FALSE(server.clients.at(1).restrained);

  // Already restrained: the arrest restrains nothing and the bust releases nothing.
  server.clients.at(2).restrained = true;
  notice(2, pn::Arresting{false});
  notice(2, pn::Busted{});
  settle();
  EXPECT_TRUE(server.clients.at(2).restrained);
  EXPECT_TRUE(clients[1]->received<out::Restrained>().empty());
  EXPECT_EQ(clients[1]->received<out::Arrested>().size(), 1u);
  EXPECT_EQ(clients[1]->received<out::Busted>().size(), 1u);
}

TEST_F(Players, APlayerMapEveryFifteenTicksWhenTheSessionShowsAll) {
  server.config.player_map = protocol::PlayerMapMode::all;
  start(2, {0.0f, 10.0f});
  // A player state alone is not enough to be on the map, so each map below still lists two
  // players.
  server.player_states[42].player_id = 42;  // no world record: left out
  for (auto* client : all) client->messages.clear();
  const std::uint32_t from = server.tick;
  pump_rounds(server, all, 40);  // one step a round
  const std::uint32_t until = server.tick;
  server.config.player_map = protocol::PlayerMapMode::near;  // no more maps while they arrive
  pump_rounds(server, all, 10);
  // One map per tick that is a multiple of 15.
  EXPECT_EQ(clients[0]->received<out::PlayerMap>().size(), until / 15 - from / 15);
  const auto maps = clients[0]->received<out::PlayerMap>();
  ASSERT_GE(maps.size(), 2u);
  for (const auto& map : maps) {
    ASSERT_EQ(map.players.size(), 2u);
    EXPECT_EQ(map.players[0].player_id, 1u);
    EXPECT_EQ(map.players[1].position[0], 1000);
  }
  // Other modes send none.
  clients[0]->messages.clear();
  pump_rounds(server, all, 40);
  EXPECT_TRUE(clients[0]->received<out::PlayerMap>().empty());
}

// The client joins but sends no state. Forty rounds pass at least two map ticks, so an empty map
// would have been sent if it were allowed.
TEST(Step, APlayerMapNeedsPlayerStates) {
  Server server = sample_server();
  server.config.player_map = protocol::PlayerMapMode::all;
  auto clients = connect_clients(server, 1);
  join_all(server, raw(clients));
  pump_rounds(server, raw(clients), 40);
  EXPECT_TRUE(clients[0]->received<out::PlayerMap>().empty());
}

TEST(Step, APendingControlLivesThreeHundredTicks) {
  Server server = sample_server();
  server.tick = 99;
  // The last field is the tick the control was stored at. No car 5 turns up to take it, so only
  // its age can remove it: 299 ticks at tick 399 is kept, 300 at tick 400 is dropped.
  server.pending_controls.push_back({1, game::CarId{5}, {}, 100});
  server.tick = 398;
  server_step(server);  // tick 399
  EXPECT_EQ(server.pending_controls.size(), 1u);
  server_step(server);  // tick 400
  EXPECT_TRUE(server.pending_controls.empty());
}

TEST_F(Players, OnlyJoinedPlayersGetSnapshots) {
  start(1, {0.0f});
  // Connected but without a Hello, so the server has a record for it and no name.
  auto outsider = TestClient::connect(testkit::net::server_address(server), 50);
  all.push_back(outsider.get());
  ASSERT_TRUE(pump(server, all, [&] { return server.clients.contains(50); }));
  // Sending a state does not make up for not having joined.
  outsider->send_state(standing_at(1, 1.0f));
  clients[0]->snapshots.clear();
  pump_rounds(server, all, 10);
  EXPECT_TRUE(outsider->snapshots.empty());
  ASSERT_FALSE(clients[0]->snapshots.empty());
  EXPECT_GT(clients[0]->snapshots.back().tick, 0u);
}

// The expected ages fit a state that belongs to tick 15: 5 ticks at tick 20, 15 ticks at tick 30
// and -10 at tick 5, the last two beyond the limit of 0.2 s.
struct AgeCase {
  const char* label;
  std::uint32_t tick;  // the step's own tick
  float age;
};

class StateAges : public testing::TestWithParam<AgeCase> {};

// The player is moved by his velocity for the age of his last state, clamped to ±0.2 s.
TEST_P(StateAges, TheLastStateIsExtrapolatedByItsAge) {
  Server server = sample_server();
  ClientRecord record;
  record.player_id = record.world_player = 1;
  record.name = "Runner";
  protocol::ClientState state = standing_at(1, 0.0f);
  state.clock = 1000;
  state.velocity = {1000, 0, 0};  // 10 m/s along x
  record.last_state = state;
  record.clock_base = ClockBase{5.0f, 0.0f};
  server.clients.emplace(1, std::move(record));
  // The step raises the tick before it moves the players, so the server starts one below the tick
  // under test.
  server.tick = GetParam().tick - 1;
  server_step(server);
  const multisim::PlayerMotion* moved = world_motion_of(multisim::player_record(server.world, 1));
  ASSERT_TRUE(moved);
  // He starts at x = 0, so the distance is speed times age: about 1.67 m at tick 20, 2 m at tick
  // 30, and 2 m backwards at tick 5.
  EXPECT_NEAR(moved->position.x, 10.0f * GetParam().age, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Ticks, StateAges,
                         testing::Values(AgeCase{"tick_20", 20, 5.0f / 30.0f}, AgeCase{"tick_30", 30, 0.2f},
                                         AgeCase{"tick_5", 5, -0.2f}),
                         [](const auto& info) { return std::string(info.param.label); });

// The offsets are measured along z from the player's position; an empty list means that only the
// length of the row is checked.
struct MarkCase {
  const char* label;
  float half_width;
  bool driving;
  std::vector<float> offsets;
  float size;
};

class BodyMarks : public testing::TestWithParam<MarkCase> {};

TEST_P(BodyMarks, OneOnFootOrARowAlongTheCar) {
  Server server = sample_server();
  ClientRecord record;
  record.player_id = record.world_player = 1;
  // The car is stored in each case, also for the player on foot: whether it counts is decided by
  // the driving flag of his motion.
  record.stored_car = StoredCar{"taxi", std::nullopt, 0, 2.0f, GetParam().half_width};
  server.clients.emplace(1, std::move(record));
  multisim::PlayerMotion motion;
  motion.player_id = 1;
  motion.position = {10, 0, 20};
  motion.driving = GetParam().driving;
  multisim::set_player_state(server.world, 1, motion, {});
  const auto marks = player_body_marks(server);
  if (GetParam().offsets.empty()) {  // a car without width: a bounded row
    // Without a width the rows would never advance along the car, so the number of marks is cut
    // off at the limit.
    EXPECT_EQ(marks.size(), max_car_marks);
    return;
  }
  // Fatal, because the loop below indexes the expected offsets by the marks found.
  ASSERT_EQ(marks.size(), GetParam().offsets.size());
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(marks[i].kind, 0u);
    EXPECT_FLOAT_EQ(marks[i].size, GetParam().size);
    EXPECT_FLOAT_EQ(marks[i].centre.x, 10.0f);
    EXPECT_NEAR(marks[i].centre.z, 20.0f + GetParam().offsets[i], 1e-5);
  }
}

INSTANTIATE_TEST_SUITE_P(Players, BodyMarks,
                         testing::Values(MarkCase{"on_foot", 0.8f, false, {0.0f}, -0.25f},
                                         MarkCase{"in_a_four_metre_car", 0.8f, true, {-1.2f, 0.4f, 1.2f}, 0.4f},
                                         MarkCase{"in_a_car_without_width", 0.0f, true, {}, 0.0f}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace brenvik::net::server::test

namespace brenvik::net::server::test {
namespace {

// Only a change of the restraint is sent and logged. Four calls thus give two messages: the second
// restraint changes nothing, and player 99 has no record.
TEST_F(Players, RestrainingTwiceSendsOnceAndReleasingOnceMore) {
  start(1, {0.0f});
  ServerLogLines shown;
  core::log::CaptureSink capture;
  restrain_player(server, 1, true);
  restrain_player(server, 1, true);
  restrain_player(server, 1, false);
  restrain_player(server, 99, true);  // no such player
  settle();
  EXPECT_EQ(clients[0]->received<out::Restrained>(), (std::vector<out::Restrained>{{true}, {false}}));
  std::size_t lines = 0;
  // Counts the lines that begin with this player's prefix, so a repeated line would be noticed
  // where looking for the text alone would not.
  for (const auto& text : capture.texts()) lines += text.starts_with("net: player 1 ");
  EXPECT_EQ(lines, 2u);
  EXPECT_TRUE(capture.contains("net: player 1 restrained"));
  EXPECT_TRUE(capture.contains("net: player 1 released"));
}

}  // namespace
}  // namespace brenvik::net::server::test
