// The move check and the effects of an accepted state, and the world steps per elapsed time.
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "server_fixtures.hpp"

namespace brenvik::net::server::test {
namespace {

using testkit::net::pump;

protocol::ClientState state_at(std::uint32_t sequence, float x_metres, std::uint8_t shots = 0) {
  protocol::ClientState state;
  state.sequence = sequence;
  state.clock = 300;
  state.pose.position = {static_cast<std::int32_t>(std::lround(x_metres * 100.0f)), 0, 0};
  state.status.shots = shots;
  return state;
}

// A server with one joined client record (no transport needed for the check itself).
struct States : testing::Test {
  Server server = sample_server();
  ClientRecord* client = nullptr;

  void SetUp() override {
    ClientRecord record;
    record.player_id = record.world_player = 1;
    record.name = "Walker";
    client = &server.clients.emplace(7, std::move(record)).first->second;
    server.next_player_id = 1;
  }
  void send(const protocol::ClientState& state) { handle_client_state(server, 7, *client, state); }
  std::uint32_t accepted() const { return client->last_state ? client->last_state->sequence : 0; }
};

TEST_F(States, TheFirstStateIsTakenWhereverItPutsThePlayer) {
  send(state_at(10, 50'000.0f));
  EXPECT_EQ(accepted(), 10u);
  EXPECT_TRUE(server.world.player_table.contains(1));
  EXPECT_TRUE(server.player_states.contains(1));
  EXPECT_EQ(server.player_states.at(1).model, "cast/mark.bnt");
}

struct MoveCase {
  const char* label;
  std::uint32_t gap;
  float metres;
  bool accepted;
};

class Moves : public States, public testing::WithParamInterface<MoveCase> {};

TEST_P(Moves, TheLimitGrowsWithTheFrames) {
  send(state_at(100, 0.0f));
  send(state_at(100 + GetParam().gap, GetParam().metres));
  EXPECT_EQ(accepted() != 100, GetParam().accepted);
  EXPECT_EQ(client->refused_moves, GetParam().accepted ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Limits, Moves,
                         testing::Values(MoveCase{"one_frame_9_0", 1, 9.0f, true},
                                         MoveCase{"one_frame_9_01", 1, 9.01f, false},
                                         MoveCase{"two_frames_13", 2, 13.0f, true},
                                         MoveCase{"two_frames_13_1", 2, 13.1f, false},
                                         MoveCase{"thirty_frames_125", 30, 125.0f, true},
                                         MoveCase{"thirty_frames_125_1", 30, 125.1f, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(States, AfterARefusalTheNextStateIsMeasuredFromTheLastAcceptedOne) {
  send(state_at(1, 0.0f));
  send(state_at(2, 20.0f));
  EXPECT_EQ(accepted(), 1u);
  send(state_at(3, 13.0f));
  EXPECT_EQ(accepted(), 3u);
}

// A sequence jump buys no distance: one tick after the last accepted state the client may have
// moved for at most 31 frames.
TEST_F(States, AMillionFrameJumpOneTickLaterIsAllowedThirtyOneFrames) {
  send(state_at(1, 0.0f));
  ++server.tick;
  const float limit = 120.0f * (31.0f * tick_seconds) + 5.0f;
  send(state_at(1'000'001, limit + 0.5f));
  EXPECT_EQ(accepted(), 1u);
  send(state_at(1'000'002, limit - 0.5f));
  EXPECT_EQ(accepted(), 1'000'002u);
}

// However many states are refused in one update, a line at the first and then at most one a
// second, with the count so far.
TEST_F(States, RefusalsAreLoggedAtTheFirstAndThenAtMostOnceASecond) {
  ServerLogLines shown;  // whatever filter an earlier test left
  core::log::CaptureSink capture;
  send(state_at(1, 0.0f));
  for (std::uint32_t i = 0; i < 61; ++i) send(state_at(2 + i, 1000.0f));
  server.tick += 29;
  send(state_at(70, 1000.0f));
  server.tick += 1;
  send(state_at(71, 1000.0f));
  EXPECT_EQ(client->refused_moves, 63u);
  std::vector<std::string> lines;
  for (const auto& text : capture.texts()) {
    if (text.find("impossible move refused") != std::string::npos) lines.push_back(text);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "net: player 1: impossible move refused (1 so far)");
  EXPECT_EQ(lines[1], "net: player 1: impossible move refused (63 so far)");
}

TEST_F(States, AStateNotNewerIsIgnoredWithItsAcknowledgements) {
  send(state_at(5, 0.0f));
  auto same = state_at(5, 3.0f);
  same.ack = 99;
  send(same);
  send(state_at(4, 1.0f));
  EXPECT_EQ(accepted(), 5u);
  EXPECT_EQ(client->last_state->pose.position[0], 0);
}

TEST_F(States, ARotationIndexAboveThreeDropsTheStateWhole) {
  send(state_at(1, 0.0f));
  auto broken = state_at(2, 1.0f);
  broken.pose.index = 4;
  broken.status.shots = 3;
  send(broken);
  EXPECT_EQ(accepted(), 1u);
  EXPECT_EQ(client->last_shot_count, std::optional<std::uint8_t>(0));
  EXPECT_EQ(client->refused_moves, 0u);
}

TEST_F(States, ANamelessClientsStatesAreDropped) {
  client->name.reset();
  send(state_at(1, 0.0f));
  EXPECT_FALSE(client->last_state);
  EXPECT_FALSE(server.world.player_table.contains(1));
}

struct ShotCase {
  const char* label;
  std::uint8_t before;
  std::uint8_t after;
  std::size_t shots;
};

class Shots : public States, public testing::WithParamInterface<ShotCase> {};

TEST_P(Shots, AStateFiresAtMostFive) {
  send(state_at(1, 0.0f, GetParam().before));
  ASSERT_TRUE(server.world.player_table.contains(1));
  EXPECT_TRUE(server.world.player_table.at(1).reports.empty());  // the first state never fires
  send(state_at(2, 0.0f, GetParam().after));
  const auto& reports = server.world.player_table.at(1).reports;
  ASSERT_EQ(reports.size(), GetParam().shots);
  for (const auto& report : reports) {
    const auto& shot = std::get<multisim::player_report::Shot>(report);
    EXPECT_FLOAT_EQ(shot.origin.y, 1.4f);     // no look: 1.4 m above the player
    EXPECT_FLOAT_EQ(shot.direction.z, 1.0f);  // the identity faces along +z
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, Shots,
                         testing::Values(ShotCase{"wrapped_250_to_3", 250, 3, 5}, ShotCase{"unchanged", 3, 3, 0},
                                         ShotCase{"two", 3, 5, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

// A client that sends many states in one update, each raising its count by five, fires five
// shots in that update, not five per state; the next update may fire five again.
TEST_F(States, ManyStatesInOneUpdateFireAtMostFiveShots) {
  send(state_at(1, 0.0f, 0));
  send(state_at(2, 0.0f, 5));
  send(state_at(3, 0.0f, 10));
  send(state_at(4, 0.0f, 15));
  ASSERT_TRUE(server.world.player_table.contains(1));
  EXPECT_EQ(server.world.player_table.at(1).reports.size(), 5u);
  server_update(server, 0.0f);  // a new update, no step
  send(state_at(5, 0.0f, 20));
  send(state_at(6, 0.0f, 25));
  EXPECT_EQ(server.world.player_table.at(1).reports.size(), 10u);
}

TEST_F(States, TheAcceptedStateWritesThePlayersReplicatedState) {
  client->stored_car = StoredCar{"taxi", std::nullopt, 4, 2.0f, 0.8f};
  auto state = state_at(1, 2.0f);
  state.status.flags = 0x40;
  state.status_byte_3 = 9;
  state.driving = true;
  state.controls = protocol::PackedCarControlState{};
  state.controls->fill(3);
  send(state);
  const PlayerState& player = server.player_states.at(1);
  EXPECT_EQ(player.player_id, 1u);
  EXPECT_EQ(player.status.flags, 0x40);
  EXPECT_EQ(player.status_byte_3, 9);
  ASSERT_TRUE(player.car);
  EXPECT_EQ(player.car->model, "taxi");
  EXPECT_EQ(client->stored_car->controls, state.controls);
  EXPECT_EQ(player.rotation.index, state.pose.index);
}

struct StepCase {
  const char* label;
  float elapsed;
  std::uint32_t steps;
};

class StepsPerElapsedTime : public testing::TestWithParam<StepCase> {};

TEST_P(StepsPerElapsedTime, TheAccumulatorRunsWholeStepsAndAtMostFour) {
  Server server = sample_server();
  server_update(server, GetParam().elapsed);
  EXPECT_EQ(server.tick, GetParam().steps);
  EXPECT_EQ(server.timed_steps, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(Elapsed, StepsPerElapsedTime,
                         testing::Values(StepCase{"half_a_second", 0.5f, 4}, StepCase{"a_tenth", 0.1f, 2},
                                         StepCase{"none", 0.0f, 0}, StepCase{"negative", -1.0f, 0},
                                         StepCase{"not_a_number", std::nanf(""), 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// Over the wire: a Hello and the first states in one update are applied in that update, since
// the messages are read before the states.
TEST(StatesOverTheWire, AHelloAndItsFirstStatesArriveTogether) {
  Server server = sample_server();
  auto clients = connect_clients(server, 1);
  clients[0]->send(testkit::net::test_hello("Quick"));
  clients[0]->send_state(state_at(1, 3.0f));
  bool together = false;
  ASSERT_TRUE(pump(server, raw(clients), [&] {
    const ClientRecord& record = server.clients.at(1);
    if (record.name && !together) together = record.last_state.has_value();
    return record.name.has_value();
  }));
  EXPECT_TRUE(together);
  EXPECT_TRUE(server.world.player_table.contains(1));
}

}  // namespace
}  // namespace brenvik::net::server::test
