// The bot client session: its connection and Hello, the join and a refusal, the acknowledgement
// of snapshots and the mirror, and the clock it sends.
#include <gtest/gtest.h>

#include <algorithm>

#include "linked_bot.hpp"

namespace brenvik::net::server::test {
namespace {

namespace out = protocol::server_msg;
namespace msg = protocol::client_msg;

TEST(BotSession, TheFirstUpdateConnectsAndSendsTheHello) {
  LinkedBot linked;
  // The mod list has to be set before the first tick, because that tick is the one that sends the
  // Hello.
  set_bot_client_mods(*linked.bot, {"streets@1", "signs@2"});
  EXPECT_EQ(linked.bot->client.status, BotStatus::connecting);
  linked.tick();
  EXPECT_EQ(linked.bot->client.status, BotStatus::connected);
  const auto hellos = of_kind<msg::Hello>(linked.sent_messages());
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].name, "Bot 1");
  EXPECT_EQ(hellos[0].mod_api, "0.1.0");
  EXPECT_EQ(hellos[0].mods, (std::vector<std::string>{"streets@1", "signs@2"}));
  EXPECT_EQ(hellos[0].challenge, linked.bot->challenge);
  // The call above drained the message channel, so a Hello found after this second tick could only
  // be a repeated one.
  linked.tick();
  EXPECT_TRUE(linked.sent_messages().empty()) << "the Hello goes once";
}

TEST(BotSession, ABotAnnouncingNoModsSendsAnEmptyList) {
  LinkedBot linked;
  set_bot_client_mods(*linked.bot, {"streets@1"});
  // The second call replaces the first list instead of adding to it, so a bot can go back to
  // announcing nothing.
  set_bot_client_mods(*linked.bot, {});
  linked.tick();
  const auto hellos = of_kind<msg::Hello>(linked.sent_messages());
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_TRUE(hellos[0].mods.empty());
}

TEST(BotSession, TwoBotsHaveDifferentChallenges) {
  LinkedBot first("Bot 1");
  LinkedBot second("Bot 2");
  EXPECT_NE(first.bot->challenge, second.bot->challenge);
  // Two challenges could differ even if one were left at all zeros, so the first is also compared
  // with an empty array.
  const std::array<std::uint8_t, 32> zero{};
  EXPECT_NE(first.bot->challenge, zero);
}

TEST(BotSession, TheWelcomeJoinsAndTheFirstStateGoesInTheSameUpdate) {
  LinkedBot linked;
  protocol::ClientState state;
  state.pose.position = {100, 200, 300};
  linked.tick(state);
  // This tick connects the bot and sends its Hello, but the state handed to it is held back since
  // no welcome has arrived.
  EXPECT_TRUE(linked.sent_states().empty()) << "no state before the welcome";
  linked.queue_message(out::Welcome{7, 40, "Test server"});
  // The server round inside this tick delivers the welcome before the bot updates. The update
  // therefore both joins and sends, and exactly one state comes out.
  linked.tick(state);
  EXPECT_EQ(linked.bot->join_state, JoinState(join::Joined{"Test server", 7}));
  const auto states = linked.sent_states();
  ASSERT_EQ(states.size(), 1u);
  // The state withheld before the welcome used up no number: sequences start at 1 with the first
  // state really sent.
  EXPECT_EQ(states[0].sequence, 1u);
  EXPECT_EQ(states[0].pose.position, state.pose.position);
  linked.tick(state);
  const auto next = linked.sent_states();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].sequence, 2u);
}

TEST(BotSession, ARefusalEndsTheBatchAndTheLink) {
  LinkedBot linked;
  linked.tick();
  linked.queue_message(out::Refused{"the server is full"});
  // Both messages are queued before a single tick, so they reach the bot together and in this
  // order. Reading must stop at the refusal, or the welcome would turn an ended session into a
  // joined one.
  linked.queue_message(out::Welcome{7, 40, "Test server"});
  {
    // The inner scope limits this sink to the refusing tick and ends it before the second sink is
    // made further down.
    core::log::CaptureSink refusal;
    linked.tick(protocol::ClientState{});
    EXPECT_TRUE(refusal.contains("net: refused: the server is full"));
  }
  EXPECT_EQ(linked.bot->join_state, JoinState(join::Ended{"the server is full"}));
  EXPECT_EQ(linked.bot->client.status, BotStatus::disconnected);
  // The welcome behind the refusal stayed unread.
  EXPECT_TRUE(linked.bot->client.connection.receive_message(transport::kMessageChannel).has_value());
  // The server sees the bot's end gone and drops its connection.
  EXPECT_TRUE(linked.sent_states().empty());
  // This check depends on the sent_states call above: its receive_from_bots is the first server
  // step since the bot closed its end, and the link is dropped there.
  EXPECT_TRUE(linked.transport.links.empty());
  EXPECT_FALSE(linked.connections.is_connected(linked.id));
  // Ended is final: later updates send nothing and keep the state.
  core::log::CaptureSink capture;
  linked.tick(protocol::ClientState{});
  EXPECT_EQ(linked.bot->join_state, JoinState(join::Ended{"the server is full"}));
  EXPECT_FALSE(capture.contains("net: disconnected: the server is full")) << "an ended bot logs nothing more";
}

TEST(BotSession, AServerThatDropsTheBotEndsItsSession) {
  LinkedBot linked;
  linked.join();
  core::log::CaptureSink capture;
  // Only the id is passed here, so the reason expected in the log is not one that the test
  // supplies.
  linked.connections.disconnect(linked.id);
  linked.tick();
  linked.tick();
  EXPECT_TRUE(capture.contains("net: disconnected: the server closed the connection"));
  EXPECT_TRUE(std::holds_alternative<join::Ended>(linked.bot->join_state));
  EXPECT_EQ(linked.bot->client.status, BotStatus::disconnected);
}

// One row of the acknowledgement table. The snapshots arrive in the order of ticks, one per
// update, and newest and bits are what the bot must hold after the last one.
struct AckCase {
  const char* label;
  std::vector<std::uint32_t> ticks;
  std::uint32_t newest;
  // Bit n stands for the tick n + 1 before the newest, so bit 0 is newest - 1 and bit 31 is newest
  // - 32. The newest tick itself has no bit.
  std::uint32_t bits;
  std::vector<bool> applied;  // whether each snapshot's entity reached the mirror
};

class Acks : public testing::TestWithParam<AckCase> {};

TEST_P(Acks, SnapshotsSetTheNewestTickAndTheBits) {
  const AckCase& c = GetParam();
  LinkedBot linked;
  linked.join();
  for (std::size_t i = 0; i < c.ticks.size(); ++i) {
    protocol::Snapshot snapshot;
    snapshot.tick = c.ticks[i];
    // Each snapshot brings an entity id of its own, so the mirror shows afterwards which snapshots
    // were applied and which were dropped.
    snapshot.entities = {car_entity(100 + std::uint32_t(i))};
    linked.queue_snapshot(snapshot);
    linked.tick();
  }
  EXPECT_EQ(linked.bot->newest_tick, c.newest);
  EXPECT_EQ(linked.bot->ack_bits, c.bits);
  for (std::size_t i = 0; i < c.applied.size(); ++i) {
    EXPECT_EQ(linked.bot->mirror.contains(100 + std::uint32_t(i)), c.applied[i]) << "snapshot " << i;
  }
}

// For 10, 12, 11 the jump to 12 moves tick 10 to bit 1 and the late 11 sets bit 0, giving 0b11.
// With 40 as newest, tick 8 is 32 behind and lands on bit 31, while tick 7 is 33 behind and is
// dropped. The jumps of 32 and 33 pin the edge where a plain shift of a 32-bit mask by its full
// width or more is undefined in C++.
INSTANTIATE_TEST_SUITE_P(
    Cases, Acks,
    testing::Values(AckCase{"ten_twelve_eleven", {10, 12, 11}, 12, 0b11, {true, true, true}},
                    AckCase{"first_sets_no_bit", {10}, 10, 0, {true}},
                    AckCase{"same_tick_dropped", {10, 10}, 10, 0, {true, false}},
                    AckCase{"thirty_two_older_applied", {40, 8}, 40, 1u << 31, {true, true}},
                    AckCase{"thirty_three_older_dropped", {40, 7}, 40, 0, {true, false}},
                    AckCase{"a_jump_of_thirty_three_clears", {10, 43}, 43, 0, {true, true}},
                    AckCase{"a_jump_of_thirty_two_keeps_the_last", {10, 42}, 42, 1u << 31, {true, true}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BotMirror, AnEntityRemovedByANewerSnapshotIsNotBroughtBack) {
  LinkedBot linked;
  linked.join();
  protocol::Snapshot ten;
  ten.tick = 10;
  ten.entities = {car_entity(5)};
  protocol::Snapshot twelve;
  twelve.tick = 12;
  twelve.removed = {5};
  protocol::Snapshot eleven;
  eleven.tick = 11;
  eleven.entities = {car_entity(5)};
  // The late snapshot carries both the entity and a state for it, so neither may bring id 5 back.
  eleven.states = {entity_state(5, 11)};
  for (const auto* snapshot : {&ten, &twelve, &eleven}) {
    linked.queue_snapshot(*snapshot);
    linked.tick();
  }
  EXPECT_FALSE(linked.bot->mirror.contains(5));
  // The tick of the removal outlives the mirror entry. Tick 11 is older than the 12 stored here,
  // which is how it is known to be stale.
  EXPECT_EQ(linked.bot->applied_ticks.at(5), 12u);
}

TEST(BotMirror, StatesKeepTickOrderAndAChangedModelStartsAfresh) {
  LinkedBot linked;
  linked.join();
  auto send = [&](std::uint32_t tick, protocol::SnapshotEntity entity) {
    protocol::Snapshot snapshot;
    snapshot.tick = tick;
    snapshot.entities = {std::move(entity)};
    snapshot.states = {entity_state(5, std::int32_t(tick))};
    linked.queue_snapshot(snapshot);
    linked.tick();
  };
  send(10, car_entity(5));
  send(12, car_entity(5, "taxi", 3));  // another value: replaced, the states stay
  send(11, car_entity(5, "taxi", 3));  // older: its state goes between
  const MirrorEntry& entry = linked.bot->mirror.at(5);
  EXPECT_EQ(entry.entity.value, 3u);
  // Arrival order was 10, 12, 11, yet the history is sorted by tick, and the change of value at 12
  // did not clear it.
  ASSERT_EQ(entry.states.size(), 3u);
  EXPECT_EQ(entry.states[0].first, 10u);
  EXPECT_EQ(entry.states[1].first, 11u);
  EXPECT_EQ(entry.states[2].first, 12u);
  send(13, car_entity(5, "bus"));
  // The model went from taxi to bus, so the states of 10 to 12 are gone and only that of 13 is
  // left. The entry is looked up again so that nothing rests on the earlier reference.
  EXPECT_EQ(linked.bot->mirror.at(5).states.size(), 1u) << "a new model starts with this state only";
}

struct ForgetCase {
  const char* label;
  std::uint32_t newest;  // the tick of the snapshot after the removal at tick 10
  bool kept;
};

class Forgets : public testing::TestWithParam<ForgetCase> {};

TEST_P(Forgets, TheTickOfARemovedIdIsForgottenWhenMoreThanSixtyFourTicksOld) {
  LinkedBot linked;
  linked.join();
  protocol::Snapshot removal;
  removal.tick = 10;
  // Id 5 was never mirrored here; a removal alone is enough to record its tick.
  removal.removed = {5};
  linked.queue_snapshot(removal);
  linked.tick();
  protocol::Snapshot later;
  later.tick = GetParam().newest;
  later.entities = {car_entity(6)};  // mirrored: its tick stays however old
  linked.queue_snapshot(later);
  linked.tick();
  EXPECT_EQ(linked.bot->applied_ticks.contains(5), GetParam().kept);
  EXPECT_TRUE(linked.bot->applied_ticks.contains(6));
}

// The age is the later tick minus the removal's 10: 74 gives 64, which is still kept, and 75 gives
// 65, which is forgotten.
INSTANTIATE_TEST_SUITE_P(Cases, Forgets,
                         testing::Values(ForgetCase{"age_64_kept", 74, true}, ForgetCase{"age_65_forgotten", 75, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(BotMirror, AtMostSixteenStatesAreKept) {
  LinkedBot linked;
  linked.join();
  for (std::uint32_t tick = 1; tick <= 20; ++tick) {
    protocol::Snapshot snapshot;
    snapshot.tick = tick;
    snapshot.entities = {car_entity(5)};
    snapshot.states = {entity_state(5, std::int32_t(tick))};
    linked.queue_snapshot(snapshot);
    linked.tick();
  }
  const auto& states = linked.bot->mirror.at(5).states;
  // Of the ticks 1 to 20 the oldest four fall out, which leaves 5 to 20, sixteen states.
  ASSERT_EQ(states.size(), mirror_history);
  EXPECT_EQ(states.front().first, 5u);
  EXPECT_EQ(states.back().first, 20u);
}

TEST(BotMirror, UndecodableSnapshotsAreDroppedSilently) {
  LinkedBot linked;
  linked.join();
  linked.queue(transport::kStateChannel, {1, 2, 3});
  // Apart from the extra byte this is a valid snapshot of tick 9. If trailing bytes were accepted,
  // newest_tick would become 9 instead of staying 0.
  auto bytes = protocol::encode_snapshot(protocol::Snapshot{.tick = 9});
  bytes.push_back(0);  // a byte over
  linked.queue(transport::kStateChannel, bytes);
  linked.tick();
  EXPECT_EQ(linked.bot->newest_tick, 0u);
  EXPECT_TRUE(bot_joined(*linked.bot));
}

TEST(BotClock, BeforeAnySnapshotTheClockSentIsTheTimeSinceStart) {
  LinkedBot linked;
  linked.join();
  // The ticks spent in join already added time, so the count restarts here to make the expected
  // value exact.
  linked.bot->since_newest = 0;
  // These 14 updates pass no state, so only the one after them sends. Together they make 15
  // updates of 1/30 s, or 15 ticks, and the clock goes out in hundredths of a tick: 1500.
  for (int i = 0; i < 14; ++i) linked.tick(std::nullopt, 1.0f / 30);
  linked.tick(protocol::ClientState{}, 1.0f / 30);
  const auto states = linked.sent_states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_FALSE(linked.bot->clock.has_value());
  const float ticks = linked.bot->since_newest / (1.0f / 30);
  EXPECT_NEAR(double(states[0].clock), double(ticks) * 100, 1.0);
  EXPECT_NEAR(double(states[0].clock), 1500, 2.0);
}

TEST(BotClock, TheClockFollowsTheSnapshotsAndAcknowledgesThem) {
  LinkedBot linked;
  linked.join();
  for (std::uint32_t tick = 100; tick < 130; ++tick) {
    protocol::Snapshot snapshot;
    snapshot.tick = tick;
    linked.queue_snapshot(snapshot);
    linked.tick(protocol::ClientState{});
  }
  const auto states = linked.sent_states();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().ack, 129u);
  EXPECT_EQ(states.back().ack_bits, 0xffffffffu >> 3);  // the 29 ticks before the newest arrived
  ASSERT_TRUE(linked.bot->clock.has_value());
  // The bot's clock runs about three ticks behind the newest snapshot, here near 126. The clock it
  // sends has those three ticks added back, so it is near 12900.
  EXPECT_NEAR(*linked.bot->clock, 129 - 3.0, 1.0);
  EXPECT_NEAR(double(states.back().clock), (*linked.bot->clock + 3.0) * 100, 1.0);
}

}  // namespace
}  // namespace brenvik::net::server::test
