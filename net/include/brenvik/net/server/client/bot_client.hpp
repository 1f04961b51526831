#pragma once
// The client side of a bot: what its Hello carries, its join state, the snapshots it has
// acknowledged, its estimate of the server clock and its mirror of the replicated entities.
// `bot_client_update` is its part of one main-loop tick, right after the server update.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "brenvik/core/log.hpp"
#include "brenvik/net/protocol/client_message.hpp"
#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/protocol/snapshot.hpp"
#include "brenvik/net/server/client/bot_link.hpp"

namespace brenvik::net::server {

const core::log::Logger& client_log();  // target brenvik_net::client

namespace join {
struct Connecting {
  bool operator==(const Connecting&) const = default;
};
struct Joined {
  std::string server_name;
  std::uint32_t player_id = 0;
  bool operator==(const Joined&) const = default;
};
struct Ended {
  std::string reason;
  bool operator==(const Ended&) const = default;
};
}  // namespace join
using JoinState = std::variant<join::Connecting, join::Joined, join::Ended>;

// At most this many recent states and paths per mirrored entity.
inline constexpr std::size_t mirror_history = 16;

struct MirrorEntry {
  protocol::SnapshotEntity entity;
  std::vector<std::pair<std::uint32_t, protocol::EntityState>> states;  // by tick, oldest first
  std::vector<std::pair<std::uint32_t, protocol::EntityPath>> paths;
};

inline constexpr std::string_view bot_mod_api = "0.1.0";

struct BotClient {
  BotChannels client;
  std::string name;
  std::vector<std::string> mods;
  std::array<std::uint8_t, 32> challenge{};
  JoinState join_state;
  bool hello_sent = false;
  std::uint32_t sequence = 0;     // the last ClientState sent
  std::uint32_t newest_tick = 0;  // of the newest snapshot applied; 0 before any
  std::uint32_t ack_bits = 0;     // bit i: the snapshot of newest_tick - 1 - i arrived
  float since_newest = 0;         // seconds
  std::optional<float> clock;     // the smoothed server tick
  std::unordered_map<std::uint32_t, MirrorEntry> mirror;         // by wire id
  std::unordered_map<std::uint32_t, std::uint32_t> applied_ticks;  // wire id to the newest tick applied
  std::unique_ptr<BotLink> link;
  std::uint64_t snapshot_bytes = 0;  // of the snapshots received
  std::uint32_t snapshots = 0;
  // FNV-1a over every snapshot's bytes in arrival order: two runs that sent this bot the same
  // bytes give the same digest.
  std::uint64_t snapshot_digest = 14'695'981'039'346'656'037ull;

  explicit BotClient(std::unique_ptr<BotLink> end);
};

// A bot's client over `end`, announcing no mods, with a challenge from the system's random
// source; not yet connected.
std::unique_ptr<BotClient> new_bot_client(std::unique_ptr<BotLink> end, std::string name);
void set_bot_client_mods(BotClient& bot, std::vector<std::string> mods);

// Codes the message and queues it on the message channel.
void bot_send_message(BotClient& bot, const protocol::ClientMessage& message);

// One tick of the client: the link's packets in, the join, the snapshots, the clock, `state`
// out once joined (its sequence, clock and acknowledgements filled in), the packets out.
void bot_client_update(BotClient& bot, float dt, const std::optional<protocol::ClientState>& state);

bool bot_joined(const BotClient& bot);

}  // namespace brenvik::net::server
