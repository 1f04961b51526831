#pragma once
// A bot's link end over the real transport: the connection layer's client on a UDP socket on
// 127.0.0.1 in unsecure mode, its payloads handed to the bot's own channels. With it the bot
// client session is a complete game client for tests.

#include <cstdint>
#include <memory>

#include "brenvik/net/server/client/bot_link.hpp"
#include "brenvik/net/transport/socket_address.hpp"

namespace brenvik::testkit::net {

// The end for client `client_id` of the server at `server`; the test fails when no socket binds.
std::unique_ptr<brenvik::net::server::BotLink> udp_bot_link(const brenvik::core::SocketAddress& server,
                                                            std::uint64_t client_id);

// The socket of a link end made by udp_bot_link, for the pump's wait; -1 for any other end.
int udp_bot_link_fd(const brenvik::net::server::BotLink& link);

}  // namespace brenvik::testkit::net
