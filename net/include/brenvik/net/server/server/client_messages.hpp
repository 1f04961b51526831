#pragma once
// The server's handling of one decoded reliable message of a client: the join (Hello), chat,
// mod messages and blob requests. A client that has not joined may only say Hello; the rest of
// its messages are dropped, so that nothing passes by the join's check of the world mods.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/core/log.hpp"
#include "brenvik/net/protocol/client_message.hpp"
#include "brenvik/net/server/server/server.hpp"

namespace brenvik::net::server {

// Messages of one kind a client may send within 30 ticks; beyond, they are dropped.
inline constexpr std::uint32_t message_window_ticks = 30;
inline constexpr std::uint32_t hellos_per_window = 1;
inline constexpr std::uint32_t chats_per_window = 5;
inline constexpr std::uint32_t mod_messages_per_window = 30;  // ModMessage and Interact together
// A mod message's channel and data at most this long, else it is dropped.
inline constexpr std::size_t mod_channel_limit = 64;
inline constexpr std::size_t mod_data_limit = 65'536;
// Characters kept of a name and of a chat line.
inline constexpr std::size_t name_characters = 24;
inline constexpr std::size_t chat_characters = 200;

void handle_client_message(Server& server, std::uint64_t client_id, protocol::ClientMessage message);

// The text without the characters below U+0020 and from U+007F to U+009F, at most `limit`
// characters of what remains (the text must be valid UTF-8).
std::string clean_text(std::string_view text, std::size_t limit);
// The cleaned name, or "Player {id}" when nothing but white space is left.
std::string player_name(std::string_view hello_name, std::uint32_t player_id);

// Counts one message in the window; false when it is over the window's limit (the message is
// then to be dropped).
bool count_in_window(MessageWindow& window, std::uint32_t tick, std::uint32_t limit);
// True, and the tick kept in `warned_at`, when no warning was given in the last window (or the
// tick went back): the gate of the lines said at most once a second.
bool warning_due(std::optional<std::uint32_t>& warned_at, std::uint32_t tick);
// Counts a message the server dropped from the client, with a line "net: client {}: {why} ({n}
// dropped)" at most once a second, n counting since the last line.
void note_dropped(Server& server, ClientRecord& client, std::uint64_t client_id, std::string_view why,
                  core::log::Level level = core::log::Level::debug);

}  // namespace brenvik::net::server
