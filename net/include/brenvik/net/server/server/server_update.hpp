#pragma once
// The server's part of one main-loop tick: pump the transports, turn connections into records
// and leavers into departures, read each client's messages and then its states, step the world
// as often as the elapsed time asks (at most four times), serve blob pieces, and send.

#include <cstddef>
#include <cstdint>
#include <span>

#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "brenvik/net/server/server/server.hpp"

namespace brenvik::net::server {

// `tick_seconds`, one world step, comes with the replication.
inline constexpr float most_stepped_seconds = 0.13333334f;  // four steps
// A message packet longer than this is dropped before it is decoded.
inline constexpr std::size_t message_packet_limit = 131'072;
// The refused client is disconnected once the tick is this far past its refusal.
inline constexpr std::uint32_t refusal_grace_ticks = 30;
// A client that has not sent its Hello this many ticks (10 s) after connecting is disconnected,
// so that connections that never join cannot hold the player slots.
inline constexpr std::uint32_t hello_wait_ticks = 300;
// Blob pieces: at most this long, and only while the blob channel has this much room.
inline constexpr std::uint64_t blob_piece_bytes = 32'768;
inline constexpr std::uint64_t blob_channel_room = 65'536;
// Shots a player's states may fire in one update, however many states arrive.
inline constexpr std::uint32_t shots_per_update = 5;
// Over any stretch of server time the accepted states move the player at most the speed limit ×
// (that time + this much) + the slack, in three dimensions.
inline constexpr float move_spare_seconds = 1.0f;
inline constexpr float move_slack_metres = 5.0f;

// `elapsed` seconds since the last call; a negative value counts as 0.
void server_update(Server& server, float elapsed);

// One packet of the client's message channel: dropped undecoded over the cap, dropped with a
// warning when it does not decode, else handled.
void handle_message_packet(Server& server, std::uint64_t client_id, ClientRecord& client,
                           std::span<const std::uint8_t> packet);
// One packet of the client's state channel: dropped silently when it does not decode.
void handle_state_packet(Server& server, std::uint64_t client_id, ClientRecord& client,
                         std::span<const std::uint8_t> packet);

// The move check and, when it passes, the state's effects on the record, the world and the
// player's replicated state (the state of one channel-0 packet).
void handle_client_state(Server& server, std::uint64_t client_id, ClientRecord& client,
                         const protocol::ClientState& state);

}  // namespace brenvik::net::server
