// Joining, chat and mod messages over the real transport: names, the messages of a join in
// their order, a refused join and its disconnection, and the windows of each kind of message.
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/net/protocol/offer.hpp"
#include "brenvik/net/server/server/client_messages.hpp"
#include "server_fixtures.hpp"

namespace brenvik::net::server::test {
namespace {

namespace out = protocol::server_msg;
namespace msg = protocol::client_msg;
using testkit::net::pump;
using testkit::net::pump_rounds;
using testkit::net::test_hello;

// The name as the client sends it, and the name the server makes of it.
struct NameCase {
  const char* label;
  std::string hello;
  std::string name;
};

class Names : public testing::TestWithParam<NameCase> {};

// The 7 is the player's id, which shows up in the fallback name when nothing visible is left.
TEST_P(Names, TheHellosNameIsCleaned) { EXPECT_EQ(player_name(GetParam().hello, 7), GetParam().name); }

// Blanks at the ends stay, but a name of nothing else falls back. Controls go before the cut to 24
// characters: cutting first would leave only the 21 letters a to u in the case with three
// controls. The cut counts characters, so the accented name keeps 24 of them in 25 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, Names,
                         testing::Values(NameCase{"blanks", "   ", "Player 7"}, NameCase{"empty", "", "Player 7"},
                                         NameCase{"no_break_space", "\u00a0\u3000", "Player 7"},
                                         NameCase{"blank_each_end", " Ann ", " Ann "},
                                         NameCase{"thirty_characters", "abcdefghijklmnopqrstuvwxyz0123",
                                                  "abcdefghijklmnopqrstuvwx"},
                                         NameCase{"controls_before_the_count", "a\tb\nc\u0085defghijklmnopqrstuvwxyz",
                                                  "abcdefghijklmnopqrstuvwx"},
                                         NameCase{"only_controls", "\x01\x7f", "Player 7"},
                                         NameCase{"characters_not_bytes", std::string(30, 'x').replace(0, 1, "\u00e9"),
                                                  "\u00e9" + std::string(23, 'x')}),
                         [](const auto& info) { return std::string(info.param.label); });

// Unlike a name, an empty line stays empty and gets no fallback.
TEST(Chat, LinesKeepTwoHundredCharacters) {
  EXPECT_EQ(clean_text(std::string(250, 'c'), chat_characters), std::string(200, 'c'));
  EXPECT_EQ(clean_text("", chat_characters), "");
}

// Two clients are connected but have not said Hello. The members depend on their order: the
// clients connect to the server declared above them, and the last list holds plain pointers to
// those clients, as pump wants them.
struct Joined : testing::Test {
  Server server = sample_server();
  std::vector<std::unique_ptr<TestClient>> clients = connect_clients(server, 2);
  std::vector<TestClient*> all = raw(clients);

  // A client has joined once its record has a name. The id is looked up first because at() throws
  // when there is no record.
  bool has_name(std::uint64_t id) { return server.clients.contains(id) && server.clients.at(id).name.has_value(); }
};

TEST_F(Joined, AnAcceptedHelloGetsItsMessagesInOrderWithSkyAndAnOfferThatVerifies) {
  protocol::Sha256 blob{};
  blob.fill(1);
  server.offering = memory_offering(10, blob);
  server.sky.night = 0.5f;
  server.config.world_mods = {"streets@1"};
  // The mods of the Hello have to equal the session's list, or the join would be refused.
  clients[0]->send(test_hello("First", {"streets@1"}));
  // The second Hello waits until the first player is in, so that the list of players already
  // present is certain to hold one entry.
  ASSERT_TRUE(pump(server, all, [&] { return has_name(1); }));
  pump_rounds(server, all, 3);
  clients[1]->send(test_hello("Second", {"streets@1"}));
  // Six messages are due: Welcome, one PlayerJoined for the player already there, the rules, the
  // sky, the offer, and the newcomer's own join last.
  ASSERT_TRUE(pump(server, all, [&] { return clients[1]->messages.size() >= 6; }));
  const auto& got = clients[1]->messages;
  ASSERT_EQ(got.size(), 6u);
  const auto welcome = std::get<out::Welcome>(got[0]);
  EXPECT_EQ(welcome.player_id, 2u);
  EXPECT_EQ(welcome.server_name, "The Brenvik");
  EXPECT_EQ(std::get<out::PlayerJoined>(got[1]), (out::PlayerJoined{1, "First"}));
  EXPECT_EQ(std::get<out::SessionRules>(got[2]), (out::SessionRules{false, protocol::PlayerMapMode::off}));
  EXPECT_EQ(std::get<out::SkyChange>(got[3]).sky, server.sky);
  const auto offer = std::get<out::Offer>(got[4]).offer;
  EXPECT_EQ(offer.offer.server_key, server.offering->key->public_key);
  EXPECT_EQ(offer.offer.session_mods, server.config.world_mods);
  // The signature covers the client's challenge together with the offer, so the same bytes are
  // rebuilt here. The name given to test_hello plays no part, as its challenge is the same for
  // each Hello in these tests.
  const auto signed_bytes = protocol::offer_signing_message(test_hello("x").challenge, offer.offer);
  // libsodium returns 0 when the signature matches.
  EXPECT_EQ(crypto_sign_verify_detached(offer.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                        server.offering->key->public_key.data()),
            0);
  EXPECT_EQ(std::get<out::PlayerJoined>(got[5]), (out::PlayerJoined{2, "Second"}));
  // The first player hears of the second once.
  const auto heard = clients[0]->received<out::PlayerJoined>();
  // Two in all: the first player's own join and then the second's.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1], (out::PlayerJoined{2, "Second"}));
  const std::vector<ServerEvent> joins = {server_event::Joined{1, "First"}, server_event::Joined{2, "Second"}};
  EXPECT_EQ(server.events, joins);
}

TEST_F(Joined, WithoutSkyOrOfferingAJoinGetsWelcomeRulesAndItsOwnJoin) {
  clients[0]->send(test_hello(" Ann "));
  ASSERT_TRUE(pump(server, all, [&] { return clients[0]->messages.size() >= 3; }));
  // A few more rounds let any surplus message arrive before the exact count is checked.
  pump_rounds(server, all, 3);
  ASSERT_EQ(clients[0]->messages.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<out::Welcome>(clients[0]->messages[0]));
  EXPECT_TRUE(std::holds_alternative<out::SessionRules>(clients[0]->messages[1]));
  EXPECT_EQ(std::get<out::PlayerJoined>(clients[0]->messages[2]), (out::PlayerJoined{1, " Ann "}));
  // The record keeps the challenge of the Hello, which is needed when an offer is signed for this
  // client.
  EXPECT_EQ(server.clients.at(1).challenge, test_hello("x").challenge);
  EXPECT_TRUE(server.clients.at(1).hello_seen);
  // The client that has not joined hears nothing.
  EXPECT_TRUE(clients[1]->messages.empty());
}

TEST_F(Joined, AHelloWithTheModsInAnotherOrderIsRefusedAndDisconnectedAfterThirtyTicks) {
  ServerLogLines shown;  // whatever filter an earlier test left
  core::log::CaptureSink capture;
  // The client brings the same two mods the other way round, so the order alone causes the
  // refusal.
  server.config.world_mods = {"a@1", "b@1"};
  clients[0]->send(test_hello("Late", {"b@1", "a@1"}));
  ASSERT_TRUE(pump(server, all, [&] { return server.clients.at(1).refused_at.has_value(); }));
  const std::uint32_t refused_at = *server.clients.at(1).refused_at;
  EXPECT_FALSE(server.clients.at(1).name);
  EXPECT_TRUE(capture.contains("net: player 1 (Late) refused: their world is [\"b@1\", \"a@1\"]: "));
  // Until the tick passes t + 30 the client stays connected; its messages are thrown away.
  clients[0]->send(msg::Chat{"still here"});
  // Zero stands for not seen yet. It is checked after the pump, so a disconnection that was missed
  // cannot pass as a result.
  std::uint32_t tick_at_disconnect = 0;
  ASSERT_TRUE(pump(server, all, [&] {
    // Checked before the connection is looked up: once the record is gone there is nothing left to
    // wait for and the pump ends.
    if (!server.clients.contains(1)) return true;
    const auto* connections = &server.transports[0].connections;
    // The update that disconnects closes the connection at its end; the record goes with the
    // event in the next update.
    if (!tick_at_disconnect && !connections->connection(1)) tick_at_disconnect = server.tick;
    return false;
  }));
  // Either sign will do: the refusal has arrived, or the client has seen its connection end.
  EXPECT_TRUE(pump(server, all, [&] { return !clients[0]->received<out::Refused>().empty() || clients[0]->ended(); }));
  EXPECT_FALSE(server.clients.contains(1));
  // The line sent after the refusal must not have become a chat event.
  for (const ServerEvent& event : server.events) EXPECT_FALSE(std::holds_alternative<server_event::Chat>(event));
  // One step a round: the update that began at t + 31 disconnected, and its step made it t + 32.
  ASSERT_NE(tick_at_disconnect, 0u);
  // Refused at tick 10, for example, the client outlasts tick 40. The update that begins at 41
  // disconnects it, and its step makes the tick 42.
  EXPECT_EQ(tick_at_disconnect, refused_at + 32);
}

// A client gets one Hello a window: a second one in the update of a refused Hello does not join.
TEST_F(Joined, ASecondHelloInTheUpdateOfARefusedOneIsDropped) {
  ServerLogLines shown;  // whatever filter an earlier test left
  core::log::CaptureSink capture;
  server.config.world_mods = {"a@1", "b@1"};
  clients[0]->send(test_hello("Late", {"b@1", "a@1"}));
  // This Hello has the right mods and would join if it were handled, so only the window can keep
  // it out.
  clients[0]->send(test_hello("Again", {"a@1", "b@1"}));
  // The log line shows that the second Hello has reached the server. Without this wait the checks
  // below could pass before it arrived.
  ASSERT_TRUE(pump(server, all, [&] { return capture.contains("net: client 1: Hello over its window (1 dropped)"); }));
  pump_rounds(server, all, 3);
  ASSERT_TRUE(server.clients.contains(1));
  EXPECT_TRUE(server.clients.at(1).refused_at.has_value());
  EXPECT_FALSE(server.clients.at(1).name);
  EXPECT_TRUE(clients[0]->received<out::Welcome>().empty());
}

TEST_F(Joined, MessagesBeforeHelloAreDropped) {
  ServerLogLines shown;  // whatever filter an earlier test left
  core::log::CaptureSink capture;
  // One player has to be in the session, so that a chat line let through by mistake would have
  // someone to reach.
  clients[0]->send(test_hello("Host"));
  ASSERT_TRUE(pump(server, all, [&] { return has_name(1); }));
  server.events.clear();
  clients[1]->send(msg::Chat{"early"});
  clients[1]->send(msg::ModMessage{"ch", {1}});
  clients[1]->send(msg::FetchBlob{{}, 0});
  // FetchBlob is sent last, so once its line is logged the two messages before it have been dealt
  // with and can be checked at once.
  ASSERT_TRUE(pump(server, all, [&] { return capture.contains("net: client 2: FetchBlob before Hello"); }));
  EXPECT_TRUE(capture.contains("net: client 2: Chat before Hello"));
  EXPECT_TRUE(capture.contains("net: client 2: ModMessage before Hello"));
  pump_rounds(server, all, 3);
  EXPECT_TRUE(server.events.empty());
  EXPECT_TRUE(clients[0]->received<out::Chat>().empty());
  EXPECT_TRUE(clients[1]->blob_messages.empty());
}

TEST_F(Joined, ChatIsCleanedShortenedAndBroadcastEvenWhenEmpty) {
  join_all(server, all);
  server.events.clear();
  clients[1]->send(msg::Chat{std::string(250, 'z')});
  // An empty line is passed on like the others, so three lines are awaited, and their order shows
  // that none was skipped.
  clients[1]->send(msg::Chat{""});
  clients[1]->send(msg::Chat{"a\tb"});
  ASSERT_TRUE(pump(server, all, [&] { return clients[0]->received<out::Chat>().size() >= 3; }));
  const auto chats = clients[0]->received<out::Chat>();
  EXPECT_EQ(chats[0], (out::Chat{2, std::string(200, 'z')}));
  EXPECT_EQ(chats[1], (out::Chat{2, ""}));
  // The tab is removed, not replaced by a blank.
  EXPECT_EQ(chats[2], (out::Chat{2, "ab"}));
  ASSERT_EQ(server.events.size(), 3u);
  EXPECT_EQ(server.events[0], ServerEvent(server_event::Chat{2, std::string(200, 'z')}));
}

// The function builds the message with the given index, so one case can alternate between kinds.
// The message with index 0 must raise an event by itself, because the test sends it again at the
// end.
struct WindowCase {
  const char* label;
  std::function<protocol::ClientMessage(int)> message;
  int sent;
  int kept;  // server events (or joins) it makes
};

class Windows : public testing::TestWithParam<WindowCase> {};

// All sent within one update: the window keeps the first ones.
TEST_P(Windows, MessagesBeyondTheirWindowAreDropped) {
  Server server = sample_server();
  auto clients = connect_clients(server, 1);
  join_all(server, raw(clients));
  // The join has to fall out of its window first, or it could take up room that the counts below
  // rely on.
  pump_rounds(server, raw(clients), 31);  // past the join's own window
  server.events.clear();
  for (int i = 0; i < GetParam().sent; ++i) clients[0]->send(GetParam().message(i));
  pump_rounds(server, raw(clients), 8);
  EXPECT_EQ(static_cast<int>(server.events.size()), GetParam().kept);
  // A window later the client may speak again.
  pump_rounds(server, raw(clients), 31);
  server.events.clear();
  clients[0]->send(GetParam().message(0));
  pump_rounds(server, raw(clients), 8);
  // The window opens again after an overrun: the messages dropped before neither keep it shut nor
  // turn up late.
  EXPECT_EQ(server.events.size(), 1u);
}

// ModMessage and Interact share a window of 30. Of the 40 sent in turn the first 30 pass, and half
// of them are mod messages, which gives 15 events. With a window for each kind all 20 mod messages
// would come through.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Windows,
    testing::Values(
        WindowCase{"chat", [](int i) { return protocol::ClientMessage(msg::Chat{std::to_string(i)}); }, 8, 5},
        WindowCase{"mod_message",
                   [](int i) {
                     return protocol::ClientMessage(msg::ModMessage{"c", {std::uint8_t(i)}});
                   },
                   40, 30},
        WindowCase{"mod_message_and_interact",
                   [](int i) {
                     // Even indexes, 0 among them, give the mod message, the only one of the two
                     // that raises an event here.
                     return i % 2 ? protocol::ClientMessage(msg::Interact{1, "use"})
                                  : protocol::ClientMessage(msg::ModMessage{"c", {}});
                   },
                   40, 15}),
    [](const auto& info) { return std::string(info.param.label); });

// Lengths of the channel name and of the data in bytes, and whether the message gets through.
struct SizeCase {
  const char* label;
  std::size_t channel;
  std::size_t data;
  bool kept;
};

class ModMessageSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(ModMessageSizes, OverLongChannelsAndDataAreDropped) {
  Server server = sample_server();
  auto clients = connect_clients(server, 1);
  join_all(server, raw(clients));
  server.events.clear();
  clients[0]->send(
      msg::ModMessage{std::string(GetParam().channel, 'c'), std::vector<std::uint8_t>(GetParam().data, 5)});
  // A dropped message gives nothing to wait for, so a fixed number of rounds is run, enough for
  // the largest data to cross the transport.
  pump_rounds(server, raw(clients), 20);
  // An ASSERT, since the first event is read right after it.
  ASSERT_EQ(server.events.size(), GetParam().kept ? 1u : 0u);
  if (GetParam().kept) {
    const auto& mod = std::get<server_event::Mod>(server.events[0]);
    EXPECT_EQ(mod.channel.size(), GetParam().channel);
    EXPECT_EQ(mod.data.size(), GetParam().data);
  }
}

// Both limits are inclusive: 64 for the channel and 65,536 bytes for the data. Each refused case
// is over one limit by a single byte and well inside the other.
INSTANTIATE_TEST_SUITE_P(Limits, ModMessageSizes,
                         testing::Values(SizeCase{"at_both_limits", 64, 65'536, true},
                                         SizeCase{"channel_over", 65, 0, false},
                                         SizeCase{"data_over", 1, 65'537, false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace brenvik::net::server::test
