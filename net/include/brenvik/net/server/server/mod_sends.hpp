#pragma once
// What server mods send to players: mod messages and chat lines, to one player or to every joined
// one. A mod's message goes to a client only while the client's message channel has room for it;
// otherwise it is dropped and counted against the mod, with a warning at most once a second, so a
// mod that sends too much cannot fill a channel and end the players' connections.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/server/server/server.hpp"

namespace brenvik::net::server {

// Characters kept of a mod's chat line.
inline constexpr std::size_t mod_chat_characters = 300;

// Sends the coded message on the message channel to the player (the first client with that player
// id; none: nothing), or without one to every joined client, each only while its channel has room.
void send_from_mod(Server& server, std::string_view mod, std::optional<std::uint32_t> to,
                   const protocol::ServerMessage& message);

// ModMessage {channel, data}; a channel over 64 bytes or data over 65,536 is dropped with a warning.
void send_mod_message(Server& server, std::string_view mod, std::optional<std::uint32_t> to, std::string_view channel,
                      std::span<const std::uint8_t> data);

// Chat {from: none, text}: the text without control characters, at most 300 characters of it.
void send_chat(Server& server, std::string_view mod, std::optional<std::uint32_t> to, std::string_view text);

}  // namespace brenvik::net::server
