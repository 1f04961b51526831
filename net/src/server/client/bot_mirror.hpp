#pragma once
// How a bot applies one snapshot: its acknowledgement bits, then the entities, states, paths and
// removals that are not older than what it already applied for each id.

#include "brenvik/net/server/client/bot_client.hpp"

namespace brenvik::net::server {

// Snapshots older than the newest by more than this many ticks are dropped.
inline constexpr std::uint32_t ack_window = 32;
// Ids no longer mirrored are forgotten when their tick is older than the newest by more.
inline constexpr std::uint32_t applied_tick_memory = 64;

void apply_snapshot(BotClient& bot, const protocol::Snapshot& snapshot);

}  // namespace brenvik::net::server
