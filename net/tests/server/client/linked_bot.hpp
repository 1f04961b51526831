/*
 * Runs one bot in lockstep with a server that the test plays by hand. Queued bytes wait in the
 * connection manager until the next tick's server round puts them on the link, and the bot reads
 * them in the update that follows. What the bot sends stays on the link until the server side next
 * receives, either in a later round or in one of the two reading calls. Reading empties a channel,
 * so each read returns only what came since the last one.
 */
#pragma once
// A bot client on an in-memory link whose server end is a bare connection manager: the test
// plays the server, queueing messages and snapshots and reading what the bot sent.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "brenvik/net/protocol/client_message.hpp"
#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/protocol/snapshot.hpp"
#include "brenvik/net/server/client/bot_client.hpp"
#include "brenvik/net/server/server/bot_links.hpp"
#include "brenvik/net/transport/connection_settings.hpp"

namespace brenvik::net::server::test {

struct LinkedBot {
  InProcessTransport transport;
  // The manager and the transport are declared before the bot, so they are destroyed after it and
  // the bot's end never outlives them.
  transport::ConnectionManager connections{transport::connection_config()};
  std::unique_ptr<BotClient> bot;
  std::uint64_t id = 0;

  explicit LinkedBot(std::string name = "Bot 1") {
    auto end = link_bot(transport, connections);
    // The id is taken before the end is moved into the bot, since end must not be used afterwards.
    id = end->client_id();
    bot = new_bot_client(std::move(end), std::move(name));
  }

  void queue(std::uint8_t channel, protocol::Bytes bytes) { connections.send_message(id, channel, std::move(bytes)); }
  void queue_message(const protocol::ServerMessage& message) {
    queue(transport::kMessageChannel, protocol::encode_server_message(message));
  }
  void queue_snapshot(const protocol::Snapshot& snapshot) {
    queue(transport::kStateChannel, protocol::encode_snapshot(snapshot));
  }
  // The server's half of a tick: what the bot sent arrives, what is queued leaves.
  void server_round() {
    // The step is a fixed 33 ms, about one tick, whatever dt the caller gives to the bot.
    connections.update(std::chrono::milliseconds(33));
    receive_from_bots(transport, connections);
    send_to_bots(transport, connections);
  }
  // Server round, then the bot's update.
  void tick(const std::optional<protocol::ClientState>& state = std::nullopt, float dt = 1.0f / 30) {
    // The server goes first so that a message queued before this call is read by the bot within
    // the same tick.
    server_round();
    bot_client_update(*bot, dt, state);
  }

  std::vector<protocol::ClientMessage> sent_messages() {
    // Receiving here fetches what the bot sent in its last update without running another tick.
    receive_from_bots(transport, connections);
    std::vector<protocol::ClientMessage> out;
    while (auto bytes = connections.receive_message(id, transport::kMessageChannel)) {
      auto message = protocol::decode_client_message(*bytes);
      // Bytes that do not decode fail the test but are skipped, so the rest can still be looked
      // at.
      EXPECT_TRUE(message);
      if (message) out.push_back(std::move(*message));
    }
    return out;
  }
  std::vector<protocol::ClientState> sent_states() {
    receive_from_bots(transport, connections);
    std::vector<protocol::ClientState> out;
    while (auto bytes = connections.receive_message(id, transport::kStateChannel)) {
      auto state = protocol::decode_client_state(*bytes);
      EXPECT_TRUE(state);
      if (state) out.push_back(*state);
    }
    return out;
  }

  // Connected, Hello sent, welcomed as player 7.
  void join() {
    // The bot has to connect and send its Hello before the welcome is queued, hence one tick on
    // each side of it.
    tick();
    queue_message(protocol::server_msg::Welcome{7, 1, "Test"});
    tick();
    // A failed ASSERT returns only from join, not from the test that called it.
    ASSERT_TRUE(bot_joined(*bot));
    (void)sent_messages();
    (void)sent_states();
  }
};

// Copies out the messages holding a T, in the order sent. Other kinds are left out silently, so a
// count of one does not mean that nothing else was sent.
template <class T>
std::vector<T> of_kind(const std::vector<protocol::ClientMessage>& messages) {
  std::vector<T> out;
  for (const auto& message : messages) {
    if (const T* value = std::get_if<T>(&message)) out.push_back(*value);
  }
  return out;
}

inline protocol::SnapshotEntity car_entity(std::uint32_t id, std::string model = "taxi", std::uint32_t value = 0) {
  protocol::SnapshotEntity entity;
  entity.id = id;
  entity.kind = protocol::EntityClass::Car;
  entity.model = std::move(model);
  entity.value = value;
  return entity;
}

// Only x is set, and tests pass the tick as x to give each state its own position.
inline protocol::EntityState entity_state(std::uint32_t id, std::int32_t x) {
  protocol::EntityState state;
  state.id = id;
  state.pose.position = {x, 0, 0};
  return state;
}

}  // namespace brenvik::net::server::test
