/*
 * Runs a bot's side of a server connection, one update at a time. Each update advances the
 * connection, polls the link, says hello once when connected, then reads messages, blobs and
 * snapshots. Snapshots feed the mirror and the tick clock, whose values are stamped on the state
 * sent back. The join state moves to joined on a welcome and to ended on a refusal or disconnect,
 * and an ended bot does nothing more than advance its connection and link.
 */
#include "brenvik/net/server/client/bot_client.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <limits>

#include "bot_mirror.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/transport/connection_settings.hpp"

namespace brenvik::net::server {
namespace {

constexpr float tick_length = 1.0f / 30.0f;  // 0.033333335
constexpr float clock_lead = 3.0f;           // ticks the client shows behind the newest
constexpr float clock_window = 4.0f;         // ticks within which the estimate is smoothed

std::array<std::uint8_t, 32> random_challenge() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked for, so the loop carries on from the part already
  // filled.
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    assert(n > 0 && "the system's random source failed");
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

transport::Duration as_duration(float seconds) {
  const double s = double(seconds);
  // The limit is in seconds, counting a Duration tick as a nanosecond; a longer time would
  // overflow the cast below.
  assert(s < double(std::numeric_limits<transport::Duration::rep>::max()) / 1e9 && "elapsed time too large");
  return std::chrono::duration_cast<transport::Duration>(std::chrono::duration<double>(s));
}

// Reads the message channel; false when a refusal ended the update.
bool read_messages(BotClient& bot) {
  while (auto bytes = bot.client.connection.receive_message(transport::kMessageChannel)) {
    auto message = protocol::decode_server_message(*bytes);
    // A message that does not decode is skipped, and the rest of the channel is still read.
    if (!message) continue;
    if (const auto* welcome = std::get_if<protocol::server_msg::Welcome>(&*message)) {
      bot.join_state = join::Joined{welcome->server_name, welcome->player_id};
    } else if (const auto* refused = std::get_if<protocol::server_msg::Refused>(&*message)) {
      client_log().warn("net: refused: {}", refused->text);
      // Marking comes first so that the refusal text is stored as the reason. Setting the join
      // state to ended here also keeps the next update from logging the disconnect again.
      mark_bot_disconnected(bot.client, refused->text);
      bot.link->disconnect();
      bot.join_state = join::Ended{refused->text};
      return false;
    }
  }
  return true;
}

void read_blob_channel(BotClient& bot) {
  while (auto bytes = bot.client.connection.receive_message(transport::kBlobChannel)) {
    (void)protocol::decode_server_message(*bytes);  // nothing a bot acts on
  }
}

void read_snapshots(BotClient& bot) {
  while (auto bytes = bot.client.connection.receive_message(transport::kStateChannel)) {
    // The digest takes the raw bytes in order, before decoding, so packets that fail to decode
    // change it too but are not counted below.
    for (const std::uint8_t byte : *bytes) bot.snapshot_digest = (bot.snapshot_digest ^ byte) * 1'099'511'628'211ull;
    auto snapshot = protocol::decode_snapshot(*bytes);
    if (!snapshot) continue;
    bot.snapshot_bytes += bytes->size();
    // Counts decoded snapshots, including those that apply_snapshot then drops as repeated or too
    // old.
    ++bot.snapshots;
    apply_snapshot(bot, *snapshot);
  }
}

float clock_guess(const BotClient& bot) {
  // With newest tick 100 received 0.1 seconds ago, this is 3 + 100 - 3 = 100.
  return bot.since_newest / tick_length + float(bot.newest_tick) - clock_lead;
}

void update_clock(BotClient& bot, float dt) {
  // Tick 0 means that no snapshot has arrived, so there is nothing to estimate from.
  if (bot.newest_tick == 0) return;
  float e = clock_guess(bot);
  if (bot.clock) {
    const float q = *bot.clock + dt / tick_length;
    // Close to the guess, the clock runs on and closes part of the gap; further off, it jumps to
    // the guess. With clock 100 and dt 0.05, q is 101.5: a guess of 102.5 gives 101.6, while a
    // guess of 110 is taken as it is.
    if (std::fabs(e - q) <= clock_window) e = q + std::min(2 * dt, 1.0f) * (e - q);
  }
  bot.clock = e;
}

std::uint32_t wire_clock(const BotClient& bot) {
  const float c = bot.clock ? *bot.clock : clock_guess(bot);
  // The lead is added back and the tick sent in hundredths, so a clock of 100 goes out as 10300.
  const double value = (double(c) + double(clock_lead)) * 100.0;
  // Written so that NaN also gives 0; the checks here keep the cast within range, as it would be
  // undefined outside it.
  if (!(value > 0)) return 0;
  if (value >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Takes the state by value, because the sequence, clock and acknowledgement fields are overwritten
// whatever the caller put there.
void send_state(BotClient& bot, protocol::ClientState state) {
  state.sequence = ++bot.sequence;
  state.clock = wire_clock(bot);
  state.ack = bot.newest_tick;
  state.ack_bits = bot.ack_bits;
  bot.client.connection.send_message(transport::kStateChannel, protocol::encode_client_state(state));
}

}  // namespace

const core::log::Logger& client_log() {
  static const core::log::Logger logger("brenvik_net::client");
  return logger;
}

BotClient::BotClient(std::unique_ptr<BotLink> end)
    : client(transport::connection_config()), link(std::move(end)) {}

std::unique_ptr<BotClient> new_bot_client(std::unique_ptr<BotLink> end, std::string name) {
  auto bot = std::make_unique<BotClient>(std::move(end));
  bot->name = std::move(name);
  bot->challenge = random_challenge();
  return bot;
}

// The list is copied into the hello, so it has to be set before the update that sends it.
void set_bot_client_mods(BotClient& bot, std::vector<std::string> mods) { bot.mods = std::move(mods); }

void bot_send_message(BotClient& bot, const protocol::ClientMessage& message) {
  bot.client.connection.send_message(transport::kMessageChannel, protocol::encode_client_message(message));
}

bool bot_joined(const BotClient& bot) { return std::holds_alternative<join::Joined>(bot.join_state); }

void bot_client_update(BotClient& bot, float dt, const std::optional<protocol::ClientState>& state) {
  // Turns NaN as well as negative times into 0.
  if (!(dt > 0)) dt = 0;
  const transport::Duration elapsed = as_duration(dt);
  bot.client.connection.update(elapsed);
  bot.link->poll(elapsed, bot.client);
  // Must come before the snapshots are read, since a newer one sets this back to 0.
  bot.since_newest += dt;

  if (bot.client.connection.is_disconnected() && bot.client.status != BotStatus::disconnected) {
    mark_bot_disconnected(bot.client, *bot.client.connection.disconnect_reason());
  }
  if (bot.client.status == BotStatus::disconnected) {
    // Logs the end once; later updates find the state already ended and just return.
    if (!std::holds_alternative<join::Ended>(bot.join_state)) {
      client_log().info("net: disconnected: {}", bot.client.reason);
      bot.join_state = join::Ended{bot.client.reason};
    }
    return;
  }
  if (bot.client.status == BotStatus::connected && !bot.hello_sent) {
    bot.hello_sent = true;
    protocol::client_msg::Hello hello;
    hello.name = bot.name;
    hello.mod_api = std::string(bot_mod_api);
    hello.mods = bot.mods;
    hello.challenge = bot.challenge;
    bot_send_message(bot, hello);
  }
  // After a refusal the update stops here, without reading the other channels or flushing.
  if (!read_messages(bot)) return;
  read_blob_channel(bot);
  read_snapshots(bot);
  update_clock(bot, dt);
  if (state && bot_joined(bot)) send_state(bot, *state);
  // Flushing last lets the hello and the state sent above go out in this same update.
  bot.link->flush(bot.client);
}

}  // namespace brenvik::net::server
