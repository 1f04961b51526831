#pragma once
// Sending to clients through the transport that carries each, and asking a transport to drop a
// client. An unknown client is skipped: its bytes are dropped.

#include <cstdint>
#include <memory>

#include "brenvik/core/log.hpp"

#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/server/server/server.hpp"

namespace brenvik::net::server {

const core::log::Logger& server_log();  // target brenvik_net::server

// One coded message on a channel of the client's connection; nothing while he has none.
void send_to_client(Server& server, std::uint64_t client_id, std::uint8_t channel, protocol::Bytes bytes);
// The message coded and sent on the message channel.
void send_message_to_client(Server& server, std::uint64_t client_id, const protocol::ServerMessage& message);
// The message coded once and sent on the message channel to every client that has joined, in
// client order.
void broadcast_server_message(Server& server, const protocol::ServerMessage& message);
// The first client with that player id gets the message; none: nothing is coded or sent.
void send_to_player(Server& server, std::uint32_t player_id, const protocol::ServerMessage& message);
// The client's transport drops it and reports the disconnection in a later update.
void disconnect_client(Server& server, std::uint64_t client_id);
// The same with the reason that the departure names.
void disconnect_client(Server& server, std::uint64_t client_id, std::string reason);

// Appends a slot for the UDP link with a fresh connection manager; the program adds it once,
// before any bot, so that it is the first.
void add_udp_endpoint(Server& server, std::unique_ptr<transport::UdpLink> link);

// The connection that carries the client, or none.
transport::ConnectionManager* client_connections(Server& server, std::uint64_t client_id);

}  // namespace brenvik::net::server
